"""The site: the real page address and a small threaded HTTP(S) server for it.

Inside the namespaces (namespaces.py) https://halvix.com resolves to 127.0.0.1 with a trusted
certificate, so a Server on 127.0.0.1:443 is that site. The same class serves plain HTTP on any
address (a port of 0 picks a free one), e.g. the fake geolocation service of geoclue.py.
"""

from __future__ import annotations

import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable

from .procs import TIMEOUT

HOST = "halvix.com"
ORIGIN = f"https://{HOST}"
PAGE_PREFIX = f"{ORIGIN}/app/video?"
# Other names that reach the same server inside the namespace (hosts file and certificate), so
# that a wrongly loaded address of another host shows in the server's log instead of failing
# before any request is made. FOREIGN_HOST stands for any other site.
FOREIGN_HOST = "evil.example"
ALIAS_HOSTS = ("www.halvix.com", "halvix.com.example.net", FOREIGN_HOST)


class Request:
    """One request as the server saw it."""

    def __init__(self, method: str, target: str, headers: dict[str, str], body: bytes):
        self.method = method
        self.target = target  # path and query, as sent
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = parts.query
        self.params = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        self.headers = headers
        self.body = body

    def __repr__(self) -> str:
        return f"<{self.method} {self.target}>"


class Response:
    def __init__(self, body: bytes | str = b"", status: int = 200, content_type: str = "text/html; charset=utf-8",
                 headers: dict[str, str] | None = None):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.headers = {"Content-Type": content_type, **(headers or {})}


Handler = Callable[[Request], Response]

_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
          ".json": "application/json", ".png": "image/png", ".svg": "image/svg+xml",
          ".webm": "video/webm", ".txt": "text/plain; charset=utf-8", ".mp4": "video/mp4",
          ".m4s": "video/iso.segment", ".ts": "video/mp2t", ".m3u8": "application/vnd.apple.mpegurl"}


class Server:
    """HTTPS on 127.0.0.1:443 for https://halvix.com inside the namespace, or plain HTTP anywhere.

    Answers, in this order: a handler or page registered for the whole target (path and query),
    then one registered for the path; a file of a folder added under a path prefix (add_dir); for
    a request carrying ``page=NAME`` in its query, the file NAME.html of the pages folder; then a
    file of the pages folder by its path; then the default handler. Files are served with byte
    ranges, for media. Anything else is a 404. Every request is logged before it is answered.
    """

    def __init__(self, certfile: Path | None, keyfile: Path | None, pages_dir: Path | None = None,
                 address: tuple[str, int] = ("127.0.0.1", 443), default: Handler | None = None):
        """Without a certificate it serves plain HTTP. `default` answers what nothing else does
        (instead of a 404). Stopped by stop()."""
        self.default = default
        self.pages_dir = Path(pages_dir) if pages_dir else None
        self._routes: dict[str, Handler] = {}
        self._dirs: dict[str, Path] = {}
        self._log: list[Request] = []
        self._cond = threading.Condition()
        self._on_stop: list[Callable[[], None]] = []
        ctx = None
        if certfile is not None:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(str(certfile), str(keyfile))
        server = self

        class _Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = TIMEOUT

            def setup(self):
                # The TLS handshake runs here, on the request's own thread, so a stuck client
                # cannot hold up the accepting loop.
                self.request.settimeout(TIMEOUT)
                if ctx is not None:
                    self.request = ctx.wrap_socket(self.request, server_side=True)
                super().setup()

            def finish(self):
                try:
                    super().finish()
                finally:
                    self.request.close()  # the server closes only the plain socket it accepted

            def _serve(self, send_body: bool):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = Request(self.command, self.path, dict(self.headers.items()), body)
                server._record(req)
                try:
                    resp = server._answer(req)
                except Exception as e:  # a faulty test handler shows as a 500, not a hang
                    resp = Response(f"handler failed: {e!r}", 500, "text/plain")
                self.send_response(resp.status)
                for k, v in resp.headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(resp.body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if send_body:
                    self.wfile.write(resp.body)

            def do_GET(self):
                self._serve(True)

            def do_POST(self):
                self._serve(True)

            def do_HEAD(self):
                self._serve(False)

            def log_message(self, *args):
                pass

        class _Server(ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                exc = sys.exc_info()[1]
                if not isinstance(exc, (ssl.SSLError, ConnectionError, TimeoutError, socket.timeout)):
                    super().handle_error(request, client_address)

        self._httpd = _Server(address, _Handler)
        self._thread = threading.Thread(target=self._httpd.serve_forever, name="page-server", daemon=True)
        self._thread.start()
        self.address = self._httpd.server_address  # with the port chosen, for a port of 0

    def stop(self) -> None:
        for release in self._on_stop:
            release()
        self._httpd.shutdown()
        self._httpd.server_close()

    # registering -------------------------------------------------------------------------
    def add_page(self, target: str, body: bytes | str, content_type: str = "text/html; charset=utf-8") -> None:
        """Serves `body` at a path ("/app/video") or at one exact target ("/app/video?id=2")."""
        resp = Response(body, 200, content_type)
        self._routes[target] = lambda req: resp

    def add_handler(self, target: str, handler: Handler) -> None:
        """Calls handler(Request) -> Response, on a server thread, for a path or an exact target."""
        self._routes[target] = handler

    def add_dir(self, prefix: str, folder: Path | str) -> None:
        """Serves the files under `folder` at paths starting with `prefix` ("/media/")."""
        self._dirs[prefix.rstrip("/") + "/"] = Path(folder)

    def on_stop(self, fn: Callable[[], None]) -> None:
        """Calls fn() first thing in stop(): e.g. releases handlers that hold a request."""
        self._on_stop.append(fn)

    def remove(self, target: str) -> None:
        self._routes.pop(target, None)

    @staticmethod
    def url(target: str) -> str:
        """https://halvix.com + target."""
        return ORIGIN + target

    # observing ---------------------------------------------------------------------------
    def requests(self) -> list[Request]:
        with self._cond:
            return list(self._log)

    def clear_log(self) -> None:
        with self._cond:
            self._log.clear()

    def wait_for_request(self, match: str | Callable[[Request], bool], timeout: float = TIMEOUT) -> Request:
        """The first logged request whose path (a string) or which (a predicate) matches."""
        pred = match if callable(match) else (lambda r: r.path == match)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self._log:
                    if pred(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no request matching {match!r} within {timeout:g} s; "
                                         f"seen: {self._log!r}")
                self._cond.wait(left)

    # internals ---------------------------------------------------------------------------
    def _record(self, req: Request) -> None:
        with self._cond:
            self._log.append(req)
            self._cond.notify_all()

    def _answer(self, req: Request) -> Response:
        for key in (req.target, req.path):
            if key in self._routes:
                return self._routes[key](req)
        for prefix, folder in self._dirs.items():
            if req.path.startswith(prefix):
                rel = urllib.parse.unquote(req.path[len(prefix):])
                if rel and ".." not in Path(rel).parts:
                    return self._file(req, folder / rel)
                return Response("not found", 404, "text/plain")
        if self.pages_dir:
            name = req.params.get("page", [None])[0]
            if name and re.fullmatch(r"[A-Za-z0-9_.-]+", name):
                return self._file(req, self.pages_dir / f"{name}.html")
            rel = urllib.parse.unquote(req.path).lstrip("/")
            if rel and ".." not in Path(rel).parts:
                return self._file(req, self.pages_dir / rel)
        if self.default is not None:
            return self.default(req)
        return Response("not found", 404, "text/plain")

    @staticmethod
    def _file(req: Request, path: Path) -> Response:
        if not path.is_file():
            return Response("not found", 404, "text/plain")
        data = path.read_bytes()
        ctype = _TYPES.get(path.suffix, "application/octet-stream")
        m = re.fullmatch(r"bytes=(\d*)-(\d*)", req.headers.get("Range", "").strip())
        if m and (m.group(1) or m.group(2)):
            # The engine asks for ranges when it seeks in media.
            size = len(data)
            if m.group(1):
                start, end = int(m.group(1)), int(m.group(2) or size - 1)
            else:
                start, end = max(0, size - int(m.group(2))), size - 1
            end = min(end, size - 1)
            if start > end:
                return Response(b"", 416, ctype, {"Content-Range": f"bytes */{size}"})
            return Response(data[start:end + 1], 206, ctype,
                            {"Content-Range": f"bytes {start}-{end}/{size}", "Accept-Ranges": "bytes"})
        return Response(data, 200, ctype, {"Accept-Ranges": "bytes"})
