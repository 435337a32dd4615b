"""End-to-end harness: the real page address, a private X server and the program as a child.

The program loads only https://halvix.com/app/video?..., so tests serve their pages at that very
address without touching the machine: the test process re-executes itself inside a private mount
and network namespace (``unshare -m -n``), where ``halvix.com`` resolves to 127.0.0.1, a throwaway
CA is trusted, and an HTTPS server of this module listens on 127.0.0.1:443. Everything is undone
when the namespace's last process exits.

A test file uses it like this::

    import harness

    class WindowTest(unittest.TestCase):
        def test_hello(self):
            server = harness.page_server()          # skips the test if namespaces are refused
            server.add_page("/app/video", "<html>...</html>")
            with harness.Program("--url", server.url("/app/video?id=1")) as prog:
                self.assertEqual(prog.read_line(), '{"t":"hello","v":2,"mode":"window"}')
                win = prog.window()                 # the program's visible top-level window
                win.close()                         # WM_DELETE_WINDOW, as a user's click
                self.assertEqual(prog.wait(), 0)

    if __name__ == "__main__":
        harness.main()

Every read has a time-out (HALVIX_E2E_TIMEOUT seconds, default 30). Everything the harness
starts (X server, window manager, programs and their web engine processes) is stopped by pid at
the end of the test or of the process.
"""

from __future__ import annotations

import atexit
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Iterable

import gtk_gl
import procs

HOST = "halvix.com"
ORIGIN = f"https://{HOST}"
PAGE_PREFIX = f"{ORIGIN}/app/video?"
# Other names that reach the same server inside the namespace (hosts file and certificate), so
# that a wrongly loaded address of another host shows in the server's log instead of failing
# before any request is made. FOREIGN_HOST stands for any other site.
FOREIGN_HOST = "evil.example"
ALIAS_HOSTS = ("www.halvix.com", "halvix.com.example.net", FOREIGN_HOST)
SKIP_EXIT = 77  # ctest's SKIP_RETURN_CODE for a file whose tests could not run here

TIMEOUT = float(os.environ.get("HALVIX_E2E_TIMEOUT", "30"))

_SUPPORT = Path(__file__).resolve().parent
ROOT = _SUPPORT.parent.parent

_NS_MARK = procs.NS_MARK
# Forwarding variables would send the engine's requests elsewhere instead of to our server.
_PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
               "no_proxy", "NO_PROXY")


def _log(msg: str) -> None:
    print(f"[harness] {msg}", file=sys.stderr, flush=True)


# --------------------------------------------------------------------------------------------
# Things the harness started, stopped in reverse order at teardown.

_cleanups: list[Callable[[], None]] = []
_cleanup_lock = threading.Lock()


def _on_teardown(fn: Callable[[], None]) -> Callable[[], None]:
    with _cleanup_lock:
        _cleanups.append(fn)
    return fn


def _forget(fn: Callable[[], None]) -> None:
    with _cleanup_lock:
        if fn in _cleanups:
            _cleanups.remove(fn)


def teardown() -> None:
    """Stops everything the harness started in this process (also registered with atexit)."""
    while True:
        with _cleanup_lock:
            if not _cleanups:
                return
            fn = _cleanups.pop()
        try:
            fn()
        except Exception as e:  # keep going: the rest must be stopped too
            _log(f"teardown: {e!r}")


atexit.register(teardown)


_stop_process = procs.stop  # ends one process we started (and its group), by id


def _tmp_root() -> Path:
    global _tmp
    if _tmp is None:
        _tmp = Path(tempfile.mkdtemp(prefix="halvix-e2e-"))
        _on_teardown(lambda: shutil.rmtree(_tmp, ignore_errors=True))
    return _tmp


_tmp: Path | None = None


def _run(cmd: list[str], timeout: float = TIMEOUT, check: bool = True, **kw) -> subprocess.CompletedProcess:
    try:
        res = subprocess.run(cmd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, **kw)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{' '.join(cmd)}: no result within {timeout:g} s") from None
    except FileNotFoundError:
        raise RuntimeError(f"{cmd[0]} is not installed (scripts/setup installs it)") from None
    if check and res.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({res.returncode}): "
                           f"{res.stderr.decode(errors='replace').strip()}")
    return res


# --------------------------------------------------------------------------------------------
# Namespaces

namespace_skip: str | None = None  # why the real page cannot be served here, or None


in_namespace = procs.in_namespace


def enter_namespaces(argv: list[str] | None = None) -> str | None:
    """Re-executes this process inside a private mount and network namespace (procs.py) and
    prepares it for the real page address.

    Returns None inside the prepared namespace, or the reason it could not be entered (the
    caller carries on outside, and tests that need the real page skip with that reason). Does
    not return when it re-executes.
    """
    global namespace_skip
    reason = procs.enter_namespaces(argv)
    if reason is None:
        _prepare_namespace()
        namespace_skip = None
        return None
    namespace_skip = ("no private mount+network namespace here, so the real page address "
                      "cannot be served: " + reason)
    return namespace_skip


def _prepare_namespace() -> None:
    # Loopback is up (procs.py); add a non-loopback address: WebKit resolves with AI_ADDRCONFIG,
    # which returns nothing, even for names in the hosts file, when only loopback addresses exist.
    _run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"])

    tmp = _tmp_root() / "ns"
    tmp.mkdir()
    hosts = tmp / "hosts"
    hosts.write_text(f"127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n127.0.0.1\t{HOST} {' '.join(ALIAS_HOSTS)}\n")
    _run(["mount", "--bind", str(hosts), "/etc/hosts"])

    ca_key, ca_pem = tmp / "ca.key", tmp / "ca.pem"
    srv_key, srv_csr, srv_pem, ext = tmp / "server.key", tmp / "server.csr", tmp / "server.pem", tmp / "server.ext"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run(["openssl", "req", "-x509", *ec, "-keyout", str(ca_key), "-out", str(ca_pem), "-days", "2",
          "-subj", "/CN=Halvix e2e throwaway CA",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    _run(["openssl", "req", *ec, "-keyout", str(srv_key), "-out", str(srv_csr), "-subj", f"/CN={HOST}"])
    # Clients match the name against the SAN only; a CN-only certificate is refused.
    san = ",".join(f"DNS:{h}" for h in (HOST, *ALIAS_HOSTS))
    ext.write_text(f"subjectAltName={san}\nbasicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    _run(["openssl", "x509", "-req", "-in", str(srv_csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
          "-CAcreateserial", "-out", str(srv_pem), "-days", "2", "-extfile", str(ext)])

    system_bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not system_bundle.is_file():
        raise RuntimeError(f"{system_bundle} is missing (Debian package ca-certificates)")
    bundle = tmp / "ca-certificates.crt"
    bundle.write_bytes(system_bundle.read_bytes().rstrip(b"\n") + b"\n" + ca_pem.read_bytes())
    _run(["mount", "--bind", str(bundle), str(system_bundle)])

    global _cert
    _cert = (srv_pem, srv_key)


_cert: tuple[Path, Path] | None = None


# --------------------------------------------------------------------------------------------
# HTTPS page server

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


class PageServer:
    """HTTPS on 127.0.0.1:443 for https://halvix.com, inside the namespace.

    Answers, in this order: a handler or page registered for the whole target (path and query),
    then one registered for the path; a file of a folder added under a path prefix (add_dir); for
    a request carrying ``page=NAME`` in its query, the file NAME.html of the pages folder; then a
    file of the pages folder by its path. Files are served with byte ranges, for media. Anything
    else is a 404. Every request is logged before it is answered.
    """

    def __init__(self, certfile: Path | None, keyfile: Path | None, pages_dir: Path | None = None,
                 address: tuple[str, int] = ("127.0.0.1", 443)):
        """Without a certificate it serves plain HTTP (see plain_server())."""
        self.pages_dir = Path(pages_dir) if pages_dir else None
        self._routes: dict[str, Handler] = {}
        self._dirs: dict[str, Path] = {}
        self._log: list[Request] = []
        self._cond = threading.Condition()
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
        _on_teardown(self.stop)

    def stop(self) -> None:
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


_server: PageServer | None = None


def page_server(pages_dir: Path | str | None = None) -> PageServer:
    """The process's HTTPS server for https://halvix.com, started on first use.

    Raises unittest.SkipTest when the namespaces could not be entered (with the reason).
    `pages_dir` sets the folder it serves files from (also on later calls).
    """
    global _server
    if _server is None:
        if not in_namespace():
            raise unittest.SkipTest(namespace_skip or "not inside the test namespace: run the test file "
                                    "as a program (harness.main()) so it can enter it")
        assert _cert is not None
        _server = PageServer(*_cert)
    if pages_dir is not None:
        _server.pages_dir = Path(pages_dir)
    return _server


_plain: PageServer | None = None


def plain_server(pages_dir: Path | str | None = None) -> PageServer:
    """A plain HTTP server for http://halvix.com (port 80), started on first use.

    Nothing should ever load from it: tests use its request log to show that an http:// address
    was not loaded. Skips like page_server() outside the namespace.
    """
    global _plain
    if _plain is None:
        if not in_namespace():
            raise unittest.SkipTest(namespace_skip or "not inside the test namespace")
        _plain = PageServer(None, None, address=("127.0.0.1", 80))
    if pages_dir is not None:
        _plain.pages_dir = Path(pages_dir)
    return _plain


# --------------------------------------------------------------------------------------------
# X server and window manager

class Xvfb:
    def __init__(self, screen: str = "1280x800x24"):
        # -noreset: by default the server resets when its last client leaves, and a client that
        # connects during the reset is dropped ("unable to open display").
        cmd = ["Xvfb", "-displayfd", "", "-nolisten", "tcp", "-noreset", "-screen", "0", screen]
        if in_namespace():
            # X servers of parallel test files would otherwise share the socket folder (and the
            # engine's sandboxed web process connects through the socket file): each namespace
            # gets a folder of its own, and with it display numbers of its own, so no lock files.
            Path("/tmp/.X11-unix").mkdir(mode=0o1777, exist_ok=True)
            _run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", "/tmp/.X11-unix"])
            cmd.append("-nolock")
        r, w = os.pipe()
        cmd[2] = str(w)
        # A file, not a pipe: nobody reads the server's chatter while it runs.
        self._log = tempfile.TemporaryFile(dir=_tmp_root())
        try:
            self.proc = subprocess.Popen(
                cmd, pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=self._log, start_new_session=True)
        except FileNotFoundError:
            os.close(r)
            os.close(w)
            raise RuntimeError("Xvfb is not installed (Debian package xvfb; scripts/setup installs it)") from None
        os.close(w)
        _on_teardown(self.stop)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise RuntimeError(f"Xvfb gave no display number within {TIMEOUT:g} s")
                chunk = os.read(r, 32)
                if not chunk:
                    self.proc.wait(TIMEOUT)
                    self._log.seek(0)
                    err = self._log.read().decode(errors="replace").strip()
                    raise RuntimeError(f"Xvfb ended before it was ready ({self.proc.returncode}): {err}")
                number += chunk
        finally:
            os.close(r)
        self.display = f":{int(number)}"

    def stop(self) -> None:
        _stop_process(self.proc)
        self._log.close()


_xvfb: Xvfb | None = None


def display() -> str:
    """The display for test windows: this process's own Xvfb, started on first use.

    With HALVIX_E2E_USE_DISPLAY=1 and DISPLAY set, the existing display is used instead (the
    demo does this on a desktop). Exports DISPLAY and the GTK settings for every child.
    """
    global _xvfb
    if os.environ.get("HALVIX_E2E_USE_DISPLAY") == "1" and os.environ.get("DISPLAY"):
        disp = os.environ["DISPLAY"]
    else:
        if _xvfb is None:
            _xvfb = Xvfb()
        disp = _xvfb.display
    os.environ["DISPLAY"] = disp
    os.environ.pop("WAYLAND_DISPLAY", None)
    # With a stray WAYLAND_DISPLAY GTK may try Wayland; without GL start-up is about a third faster
    # and the page still renders.
    os.environ["GDK_BACKEND"] = "x11"
    os.environ.update(gtk_gl.off())
    return disp


def display_reachable(disp: str) -> bool:
    """Whether an X client here can talk to `disp` (from inside the network namespace only the
    server's socket file is reachable, not its abstract socket)."""
    env = {**os.environ, "DISPLAY": disp}
    return _run(["xprop", "-root", "-len", "0", "_NET_SUPPORTING_WM_CHECK"], check=False, env=env).returncode == 0


class window_manager:
    """`with harness.window_manager():` runs openbox on the test display (it enforces size hints)."""

    def __enter__(self):
        display()
        self._log = tempfile.TemporaryFile(dir=_tmp_root())
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT,
                                     env=child_env(), start_new_session=True)
        self._cleanup = _on_teardown(lambda: _stop_process(self.proc))
        # Ready once it has claimed the screen: the EWMH check window appears on the root.
        deadline = time.monotonic() + TIMEOUT
        while b"_NET_SUPPORTING_WM_CHECK(WINDOW)" not in _run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self._log.seek(0)
                raise RuntimeError(f"openbox did not start (status {self.proc.poll()}): "
                                   f"{self._log.read().decode(errors='replace').strip()}")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        _forget(self._cleanup)
        _stop_process(self.proc)
        self._log.close()


# --------------------------------------------------------------------------------------------
# The program under test

def binary(name: str = "halvix-video") -> str:
    """Path of a built program, from CTest's environment (HALVIX_VIDEO for halvix-video)."""
    return procs.built({"halvix-video": "HALVIX_VIDEO"}.get(name) or "HALVIX_" + re.sub(r"\W", "_", name).upper())


def helper(name: str) -> str:
    """Path of a support helper, from CTest's environment: HALVIX_<NAME>."""
    return procs.built("HALVIX_" + re.sub(r"\W", "_", name).upper())


def child_env(with_display: bool = True, extra: dict[str, str | None] | None = None) -> dict[str, str]:
    """Environment for a child: the test display (or none), private HOME and XDG folders.

    `extra` adds variables; a value of None removes one.
    """
    env = dict(os.environ)
    for k in (*_PROXY_VARS, "WAYLAND_DISPLAY", _NS_MARK):
        env.pop(k, None)
    if with_display and backend == "wayland":
        env.pop("DISPLAY", None)  # the Wayland display is added below, once XDG_RUNTIME_DIR is known
    elif with_display:
        env["DISPLAY"] = display()
        env["GDK_BACKEND"] = "x11"
        env.update(gtk_gl.off())
        if "XAUTHORITY" not in env and os.path.exists(os.path.expanduser("~/.Xauthority")):
            env["XAUTHORITY"] = os.path.expanduser("~/.Xauthority")  # HOME changes below
    else:
        env.pop("DISPLAY", None)
    # Each child gets its own HOME and caches: the engine keeps media and state there.
    home = Path(tempfile.mkdtemp(prefix="home-", dir=_tmp_root()))
    for var, sub in (("HOME", ""), ("XDG_CACHE_HOME", ".cache"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CONFIG_HOME", ".config"), ("XDG_RUNTIME_DIR", "run")):
        d = home / sub
        d.mkdir(parents=True, exist_ok=True, mode=0o700)
        env[var] = str(d)
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    if with_display and backend == "wayland":
        compositor().add_client(env)
    return env


_EOF = object()
_SANITIZER_VARS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
# What every sanitizer report holds. A clean run may still leave a file: LeakSanitizer's list of
# the suppressions it used.
_SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                    "runtime error:", "SUMMARY: ")

# A sanitizer build's report on a child's stderr (ASan, LSan, TSan, UBSan). The runtimes also end
# the program with an exit status of their own, but a test that kills the program, or never looks
# at its status, would miss that: harness.main() fails the file whenever one was seen.
_SANITIZER_REPORT = re.compile(rb"(?:ERROR|WARNING): (?:Address|Leak|Thread|Memory)Sanitizer|"
                               rb"SUMMARY: UndefinedBehaviorSanitizer|: runtime error: ")
sanitizer_reports: list[str] = []


class ProgramExited(AssertionError):
    """The program ended where a test expected it to run: its status and stderr are the message."""


class Program:
    """The program as a child with pipes on stdin, stdout and stderr, in its own process group.

    Stdout is read line by line on a thread; read_line() takes the next one with a time-out.
    Use it as a context manager, or rely on teardown: the group is killed either way.
    """

    def __init__(self, *args: str, program: str | None = None, display: bool = True,
                 env: dict[str, str | None] | None = None, sanitizer_log: bool = False):
        """With sanitizer_log, a sanitizer build writes its reports to files that
        sanitizer_reports() reads, instead of into stderr among the toolkit's warnings."""
        self.args = [program or binary(), *args]
        full_env = child_env(display, env)
        self._san_prefix: Path | None = None
        if sanitizer_log:
            self._san_prefix = Path(tempfile.mkdtemp(prefix="san-", dir=_tmp_root())) / "report"
            for var in _SANITIZER_VARS:
                # Keeps the caller's options (suppressions, detect_leaks, ...); the last log_path wins.
                opts = [o for o in (full_env.get(var), f"log_path={self._san_prefix}") if o]
                full_env[var] = ":".join(opts)
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, start_new_session=True)
        self.pid = self.proc.pid
        self.lines: list[bytes] = []  # every stdout line so far, without its line feed
        self._q: queue.Queue = queue.Queue()
        self._err = bytearray()
        self._partial = b""  # bytes after the last line feed, once stdout has ended
        self._out_thread = threading.Thread(target=self._pump_out, daemon=True)
        self._err_thread = threading.Thread(target=self._pump_err, daemon=True)
        self._out_thread.start()
        self._err_thread.start()
        self._cleanup = _on_teardown(self.kill)

    def _pump_out(self) -> None:
        buf = b""
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            buf += chunk
            *complete, buf = buf.split(b"\n")
            for line in complete:
                self.lines.append(line)
                self._q.put(line)
        self._partial = buf
        self._q.put(_EOF)

    def _pump_err(self) -> None:
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            self._err += chunk

    # stdout ------------------------------------------------------------------------------
    def read_raw(self, timeout: float = TIMEOUT) -> bytes | None:
        """The next stdout line as bytes (no line feed), or None once stdout has ended."""
        try:
            item = self._q.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no stdout line within {timeout:g} s from {self._desc()}") from None
        if item is _EOF:
            self._q.put(_EOF)  # stays ended for later reads
            self._check_started()
            return None
        return item

    def _check_started(self) -> None:
        """At the end of stdout: raises ProgramExited if the program could not even start.

        The loader and exec report a program that cannot run (a missing shared library, a file
        that is not executable) with status 127 or 126 and a line on stderr: show both at once,
        instead of a test reading "no line" and a window search waiting out its time-out."""
        try:
            rc = self.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            return
        if rc in (126, 127):
            self._exited(f"could not start (status {rc})")

    def read_line(self, timeout: float = TIMEOUT) -> str | None:
        raw = self.read_raw(timeout)
        return None if raw is None else raw.decode("utf-8", "surrogateescape")

    def read_json(self, timeout: float = TIMEOUT) -> dict:
        line = self.read_line(timeout)
        if line is None:
            raise AssertionError(f"stdout ended, a JSON line was expected; {self._desc()}")
        return json.loads(line)

    def read_until(self, pred: Callable[[str], bool], timeout: float = TIMEOUT) -> str:
        """Skips lines until one satisfies pred; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.read_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"stdout ended before the expected line; {self._desc()}")
            if pred(line):
                return line

    def rest(self, timeout: float = TIMEOUT) -> list[str]:
        """All remaining stdout lines, up to the program's exit (waits for it)."""
        out = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                item = self._q.get(timeout=0.1)
            except queue.Empty:
                if self.proc.poll() is not None:
                    self._end_helpers()  # they hold the pipe open; see wait()
                elif time.monotonic() > deadline:
                    raise AssertionError(f"stdout still open after {timeout:g} s: {self._desc()}") from None
                continue
            if item is _EOF:
                self._q.put(_EOF)
                return out
            out.append(item.decode("utf-8", "surrogateescape"))

    @property
    def unterminated(self) -> bytes:
        """Bytes stdout ended with after its last line feed (valid once stdout has ended)."""
        return self._partial

    # stdin -------------------------------------------------------------------------------
    def send(self, line: str | bytes) -> None:
        """Writes one command line (a line feed is added)."""
        data = line.encode() if isinstance(line, str) else line
        self.send_raw(data + b"\n")

    def send_raw(self, data: bytes) -> None:
        """Writes bytes as they are (no line feed added) and flushes."""
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close_stdin(self) -> None:
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    # process -----------------------------------------------------------------------------
    def wait(self, timeout: float = TIMEOUT) -> int:
        """Exit status once the program has ended; its stdout and stderr are then complete."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout:g} s: {self._desc()}") from None
        self._end_helpers()
        self._out_thread.join(timeout)
        self._err_thread.join(timeout)
        self._check_sanitizer()
        return rc

    def _end_helpers(self) -> None:
        """Once the program has exited: ends the engine's helper processes left in its group.

        They inherit the pipes and may linger for seconds after the program is gone; they write
        nothing of the program's, so end them rather than wait for their end of file.
        """
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    @property
    def stderr(self) -> bytes:
        return bytes(self._err)

    def memory(self) -> dict[str, int]:
        """The program's memory figures from /proc/PID/status in KiB: VmRSS, VmHWM (peak RSS), ..."""
        out = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                m = re.fullmatch(r"(Vm\w+):\s+(\d+) kB\n?", line)
                if m:
                    out[m.group(1)] = int(m.group(2))
        return out

    def sanitizer_reports(self) -> str:
        """Sanitizer reports of the program: its report files (with sanitizer_log) and any report
        in its stderr. Empty when there are none, and for a build without sanitizers. Complete
        once the program has ended."""
        texts = [self.stderr.decode(errors="replace")]
        if self._san_prefix is not None:
            for path in sorted(self._san_prefix.parent.glob(self._san_prefix.name + ".*")):
                texts.append(path.read_text(errors="replace"))
        return "\n".join(t for t in texts if any(mark in t for mark in _SANITIZER_MARKS))

    def kill(self) -> None:
        _forget(self._cleanup)
        _stop_process(self.proc, group=True)
        self._err_thread.join(5)  # the group is gone, so stderr ends
        self._check_sanitizer()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except (OSError, ValueError):
                pass

    def __enter__(self) -> "Program":
        return self

    def __exit__(self, *exc) -> None:
        self.kill()

    # window ------------------------------------------------------------------------------
    def window(self, title: str | None = None, timeout: float = TIMEOUT) -> "Window":
        """The program's visible top-level window (with exactly this title, if given)."""
        if backend == "wayland":
            return find_sway_window(title, pid=self.pid, timeout=timeout, alive=self._still_running)
        return find_window(title, pid=self.pid, timeout=timeout, alive=self._still_running)

    def _still_running(self) -> None:
        """Raises ProgramExited once the program has ended: its window can no longer appear."""
        rc = self.proc.poll()
        if rc is not None:
            self._exited(f"exited with status {rc} before its window appeared")

    def _exited(self, what: str) -> None:
        """Raises ProgramExited: what happened, then the program's own stderr, complete."""
        self._err_thread.join(2)
        raise ProgramExited(f"{self.args[0]} {what}; its stderr:\n"
                            f"{self.stderr.decode(errors='replace').strip()[-4000:]}")

    def _check_sanitizer(self) -> None:
        if not getattr(self, "_sanitizer_checked", False) and _SANITIZER_REPORT.search(self._err):
            self._sanitizer_checked = True
            report = self.stderr.decode(errors="replace")
            sanitizer_reports.append(f"{' '.join(self.args)} (pid {self.pid}):\n{report[-6000:]}")
            _log(f"sanitizer report from pid {self.pid}:\n{report[-6000:]}")

    def _desc(self) -> str:
        err = self.stderr.decode(errors="replace").strip()
        return f"{' '.join(self.args)} (pid {self.pid}, status {self.proc.poll()}); stderr: {err[-2000:]!r}"


def run(*args: str, display: bool = True, env: dict[str, str | None] | None = None,
        stdin: bytes = b"", timeout: float = TIMEOUT, program: str | None = None) -> subprocess.CompletedProcess:
    """Runs the program to its end; returns the CompletedProcess (stdout and stderr as bytes)."""
    with Program(*args, program=program, display=display, env=env) as p:
        try:
            p.proc.stdin.write(stdin)
        except BrokenPipeError:
            pass
        p.close_stdin()
        rc = p.wait(timeout)
        return subprocess.CompletedProcess(p.args, rc, b"".join(l + b"\n" for l in p.lines) + p.unterminated,
                                           p.stderr)


# --------------------------------------------------------------------------------------------
# Windows

def find_window(title: str | None = None, pid: int | None = None, timeout: float = TIMEOUT,
                alive: Callable[[], None] | None = None) -> "Window":
    """A visible top-level window with exactly this title and/or of this process.

    Waits for it up to `timeout`, calling `alive` between searches: it raises when waiting longer
    is pointless (the program has exited). The toolkit's hidden leader window carries the same
    title and pid, so only mapped windows count.
    """
    display()
    cmd = ["xdotool", "search", "--all", "--onlyvisible"]
    if pid is not None:
        cmd += ["--pid", str(pid)]
    if title is not None:
        cmd += ["--name", f"^{re.escape(title)}$"]
    if pid is None and title is None:
        raise ValueError("find_window needs a title or a pid")
    deadline = time.monotonic() + timeout
    while True:
        if alive is not None:
            alive()
        ids = _run(cmd, timeout=10, check=False).stdout.split()  # status 1: none yet
        if ids or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    if len(ids) != 1:
        raise AssertionError(f"expected one window for {cmd[3:]} within {timeout:g} s, found {len(ids)}: {ids}")
    win = Window(ids[0].decode())
    if title is not None and win.name() != title:  # the regex is a search, this is exact
        raise AssertionError(f"window {win.wid} is named {win.name()!r}, not {title!r}")
    return win


class Window:
    def __init__(self, wid: str):
        self.wid = wid

    def __repr__(self) -> str:
        return f"<Window {self.wid}>"

    def _prop(self, name: str) -> str:
        return _run(["xprop", "-id", self.wid, name]).stdout.decode("utf-8", "replace")

    def size(self) -> tuple[int, int]:
        out = _run(["xwininfo", "-id", self.wid]).stdout.decode()
        w = re.search(r"^\s*Width:\s*(\d+)", out, re.M)
        h = re.search(r"^\s*Height:\s*(\d+)", out, re.M)
        return int(w.group(1)), int(h.group(1))

    def wait_size(self, want: tuple[int, int], timeout: float = TIMEOUT) -> tuple[int, int]:
        """Polls the size until it equals `want` or the time-out passes; returns the last size."""
        deadline = time.monotonic() + timeout
        while (got := self.size()) != want and time.monotonic() < deadline:
            time.sleep(0.05)
        return got

    def min_size(self) -> tuple[int, int] | None:
        """The program-specified minimum size from WM_NORMAL_HINTS, or None."""
        m = re.search(r"program specified minimum size: (\d+) by (\d+)", self._prop("WM_NORMAL_HINTS"))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def name(self) -> str:
        """_NET_WM_NAME, the UTF-8 title."""
        out = self._prop("_NET_WM_NAME").rstrip("\n")
        m = re.fullmatch(r'_NET_WM_NAME\(UTF8_STRING\) = (?:"(.*)")?', out, re.S)
        if not m:
            raise AssertionError(f"no _NET_WM_NAME on {self.wid}: {out!r}")
        return re.sub(r'\\(.)', r'\1', m.group(1) or "")

    def fullscreen(self) -> bool:
        """Whether _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN (set by a window manager)."""
        return "_NET_WM_STATE_FULLSCREEN" in self._prop("_NET_WM_STATE")

    def screenshot(self, path: Path | str) -> Path:
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        _run(["import", "-window", self.wid, str(path)])
        return path

    def close(self, missing_ok: bool = False) -> None:
        """Asks the window to close as a user's click on its close button does.

        With missing_ok, a window that is already gone (a race the caller wants) is no error.
        """
        _run([helper("wmclose"), self.wid], check=not missing_ok)

    def resize(self, width: int, height: int) -> None:
        """Asks for a new size (a window manager applies the size hints)."""
        _run(["xdotool", "windowsize", self.wid, str(width), str(height)])


def visible_windows() -> list[str]:
    """Ids of every viewable top-level window on the test display, popups and menus included
    (in decimal, as Window.wid)."""
    display()
    out = _run(["xwininfo", "-root", "-children"]).stdout.decode(errors="replace")
    ids = re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)
    return [str(int(w, 16)) for w in ids
            if "IsViewable" in _run(["xwininfo", "-id", w], check=False).stdout.decode(errors="replace")]


class clipboard_owner:
    """`with harness.clipboard_owner("text"):` an X11 client (xclip) owns CLIPBOARD on the test
    display and serves `text`, as another application would after the user copied there.
    `owns()` tells whether it still does (it ends once another client takes the clipboard)."""

    def __init__(self, text: str):
        display()
        try:
            self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-i"],
                                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
        except FileNotFoundError:
            raise RuntimeError("xclip is not installed (Debian package xclip; scripts/setup installs it)") from None
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        self._cleanup = _on_teardown(lambda: _stop_process(self.proc))
        wait_until(lambda: clipboard_text() == text, what="the clipboard owner serves its text")

    def owns(self) -> bool:
        return self.proc.poll() is None

    def __enter__(self) -> "clipboard_owner":
        return self

    def __exit__(self, *exc) -> None:
        _forget(self._cleanup)
        _stop_process(self.proc)


def clipboard_text() -> str | None:
    """What CLIPBOARD holds on the test display now, as another application would paste it."""
    display()
    res = _run(["xclip", "-selection", "clipboard", "-o"], check=False, timeout=10)
    return res.stdout.decode(errors="replace") if res.returncode == 0 else None


def home_files(home: Path | str, skip: Iterable[str] = (".cache", ".local", ".config", "run")) -> dict[str, bytes | None]:
    """Every file and folder under `home` (path relative to it: content, None for a folder),
    leaving out the engine's own state folders of child_env()."""
    home = Path(home)
    out: dict[str, bytes | None] = {}
    for path in sorted(home.rglob("*")):
        rel = path.relative_to(home)
        if rel.parts[0] in skip:
            continue
        out[str(rel)] = None if path.is_dir() else path.read_bytes()
    return out


# --------------------------------------------------------------------------------------------
# Wayland: a private headless sway

backend = "x11"  # the display system of this test file's windows; see use_backend()


def use_backend(name: str) -> None:
    """Chooses where programs show their windows: "x11" (a private Xvfb, the default) or
    "wayland" (a private headless sway). A test file chooses once, through main(backend=...)."""
    global backend
    if name not in ("x11", "wayland"):
        raise ValueError(f"unknown display backend {name!r} (x11, wayland)")
    backend = name


class Sway:
    """A headless sway for this process's windows, with its IPC for what a user would do.

    sway refuses to run as root, so as root (as CI is) it runs as nobody, in a runtime folder
    that only nobody (and root) can enter; the program connects by the socket's full path.
    Rendering is in software (pixman) and no input devices are needed.
    """

    USER = 65534  # nobody
    OUTPUT = "1280x800"

    def __init__(self):
        # Not under _tmp_root(): that folder is root's alone, and sway must reach its own files.
        self.dir = Path(tempfile.mkdtemp(prefix="halvix-sway-"))
        self._cleanup_dir = _on_teardown(lambda: shutil.rmtree(self.dir, ignore_errors=True))
        config = self.dir / "config"
        # No Xwayland: the program speaks Wayland, and an X server here would only add start-up
        # time. Windows float at their own size, as on X11 under a stacking window manager: a
        # tiled window that is floated later commits its old size after sway's resize, and sway
        # then takes the client's size (seen in about half the runs with sway 1.7). No borders or
        # title bars: a resize asks for exactly the client's size.
        # A valid activation request focuses the window, as on the common desktops (sway's own
        # default only marks it urgent).
        config.write_text(f"output HEADLESS-1 resolution {self.OUTPUT}\nxwayland disable\n"
                          "default_border none\ndefault_floating_border none\n"
                          "for_window [shell=\".*\"] floating enable\n"
                          "focus_on_window_activation focus\n")
        cmd = ["sway", "--config", str(config)]
        if os.geteuid() == 0:
            os.chown(self.dir, self.USER, self.USER)
            os.chown(config, self.USER, self.USER)
            cmd = ["setpriv", f"--reuid={self.USER}", f"--regid={self.USER}", "--clear-groups", *cmd]
        os.chmod(self.dir, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": str(self.dir),
               "HOME": str(self.dir), "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        self._log = tempfile.TemporaryFile(dir=_tmp_root())
        try:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log,
                                         stderr=subprocess.STDOUT, env=env, start_new_session=True)
        except FileNotFoundError:
            raise RuntimeError(f"{cmd[0]} is not installed (Debian packages sway, util-linux; "
                               "scripts/setup installs them)") from None
        _on_teardown(self.stop)
        deadline = time.monotonic() + TIMEOUT
        while True:
            sockets = [p for p in self.dir.glob("wayland-*") if not p.name.endswith(".lock")]
            ipc = list(self.dir.glob("sway-ipc.*.sock"))
            if sockets and ipc:
                self.socket, self.ipc = sockets[0], ipc[0]
                if self.msg("-t", "get_version", check=False).returncode == 0:
                    break
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"sway did not start (status {self.proc.poll()}): {self.log()}")
            time.sleep(0.05)

    def log(self) -> str:
        self._log.seek(0)
        return self._log.read().decode(errors="replace").strip()[-3000:]

    def stop(self) -> None:
        _stop_process(self.proc)
        self._log.close()

    def client_env(self) -> dict[str, str]:
        """What a Wayland client of this compositor needs (GTK without GL, as under X11)."""
        return {"WAYLAND_DISPLAY": str(self.socket), "GDK_BACKEND": "wayland", **gtk_gl.off()}

    def add_client(self, env: dict[str, str]) -> None:
        """Makes `env` (with its own XDG_RUNTIME_DIR) a client environment of this compositor.

        The socket is linked into the client's runtime folder under a plain name: the web engine's
        sandbox binds $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY into the web process and cannot follow an
        absolute WAYLAND_DISPLAY (the web process then fails with "cannot open display").
        """
        link = Path(env["XDG_RUNTIME_DIR"]) / "wayland-0"
        if not link.exists():
            link.symlink_to(self.socket)
        env.update(self.client_env())
        env["WAYLAND_DISPLAY"] = link.name

    def activation_token(self) -> str:
        """A fresh activation token, as a launcher passes in XDG_ACTIVATION_TOKEN."""
        return activation_token(self.socket)

    def msg(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        """swaymsg ARGS against this compositor."""
        return _run(["swaymsg", "--socket", str(self.ipc), *args], check=check)

    def tree(self) -> dict:
        return json.loads(self.msg("-t", "get_tree", "--raw").stdout)

    def views(self) -> list[dict]:
        """Every window (view) in the tree, tiled or floating."""
        out, todo = [], [self.tree()]
        while todo:
            node = todo.pop()
            if node.get("type") in ("con", "floating_con") and "app_id" in node and node.get("pid"):
                out.append(node)
            todo += node.get("nodes", []) + node.get("floating_nodes", [])
        return out


_sway: Sway | None = None


def compositor() -> Sway:
    """This process's headless sway, started on first use."""
    global _sway
    if _sway is None:
        _sway = Sway()
    return _sway


def _wl_message(obj: int, opcode: int, *args: int | str) -> bytes:
    """One Wayland request: uint/object/new_id arguments as ints, strings as str."""
    body = b""
    for a in args:
        if isinstance(a, str):
            raw = a.encode() + b"\0"
            body += struct.pack("<I", len(raw)) + raw + b"\0" * (-len(raw) % 4)
        else:
            body += struct.pack("<I", a)
    return struct.pack("<IHH", obj, opcode, 8 + len(body)) + body


def _wl_string(body: bytes, at: int = 0) -> str:
    (n,) = struct.unpack_from("<I", body, at)
    return body[at + 4:at + 4 + n - 1].decode()


def activation_token(socket_path: Path | str) -> str:
    """A fresh xdg-activation token from the compositor at `socket_path`, as a launcher gets one
    for a program it starts (a raw Wayland client: the protocol is small, and no Python binding
    is needed). Sway issues it without a seat or serial; it is valid for a single activation."""
    DISPLAY, REGISTRY, SYNC, ACTIVATION, TOKEN = 1, 2, 3, 4, 5
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(TIMEOUT)
        sock.connect(str(socket_path))
        sock.sendall(_wl_message(DISPLAY, 1, REGISTRY) + _wl_message(DISPLAY, 0, SYNC))
        buf, token, bound = b"", None, False
        while token is None:
            chunk = sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection before giving a token")
            buf += chunk
            while len(buf) >= 8:
                obj, opcode, size = struct.unpack_from("<IHH", buf)
                if len(buf) < size:
                    break
                body, buf = buf[8:size], buf[size:]
                if obj == DISPLAY and opcode == 0:  # error(object, code, message)
                    raise RuntimeError(f"Wayland error: {_wl_string(body, 8)}")
                if obj == REGISTRY and opcode == 0 and _wl_string(body, 4) == "xdg_activation_v1":
                    (name,) = struct.unpack_from("<I", body)
                    # bind(name, interface, version, new id); then get_activation_token, commit.
                    sock.sendall(_wl_message(REGISTRY, 0, name, "xdg_activation_v1", 1, ACTIVATION) +
                                 _wl_message(ACTIVATION, 1, TOKEN) + _wl_message(TOKEN, 3))
                    bound = True
                elif obj == SYNC and opcode == 0 and not bound:
                    raise RuntimeError("the compositor offers no xdg_activation_v1")
                elif obj == TOKEN and opcode == 0:  # done(token)
                    token = _wl_string(body)
        return token


def find_sway_window(title: str | None = None, pid: int | None = None, timeout: float = TIMEOUT,
                     alive: Callable[[], None] | None = None) -> "SwayWindow":
    """The one window of this process and/or with exactly this title, once sway shows it.

    `alive` is called between looks, as in find_window."""
    if pid is None and title is None:
        raise ValueError("find_sway_window needs a title or a pid")
    sway = compositor()
    deadline = time.monotonic() + timeout
    while True:
        if alive is not None:
            alive()
        found = [v for v in sway.views()
                 if (pid is None or v["pid"] == pid) and (title is None or v.get("name") == title)]
        if len(found) == 1:
            return SwayWindow(sway, found[0]["id"])
        if len(found) > 1:
            raise AssertionError(f"expected one window (pid {pid}, title {title!r}), found {found!r}")
        if time.monotonic() > deadline:
            raise AssertionError(f"no window (pid {pid}, title {title!r}) within {timeout:g} s")
        time.sleep(0.05)


class SwayWindow(Window):
    """A window under sway, addressed by its container id; what a user does goes through IPC."""

    def __init__(self, sway: Sway, con_id: int):
        super().__init__(str(con_id))
        self.sway = sway
        self.con_id = con_id

    def node(self) -> dict:
        for v in self.sway.views():
            if v["id"] == self.con_id:
                return v
        raise AssertionError(f"window {self.con_id} is gone")

    def name(self) -> str:
        return self.node().get("name") or ""

    def app_id(self) -> str | None:
        return self.node().get("app_id")

    def size(self) -> tuple[int, int]:
        rect = self.node()["window_rect"]  # the client's area, without sway's border
        return rect["width"], rect["height"]

    def min_size(self) -> tuple[int, int] | None:
        raise NotImplementedError("sway does not report a window's minimum size; resize it instead")

    def close(self, missing_ok: bool = False) -> None:
        """What a user's close does under sway: `kill` asks the client to close its window."""
        self.sway.msg(f"[con_id={self.con_id}]", "kill", check=not missing_ok)

    def resize(self, width: int, height: int) -> None:
        """Asks for this size, as a user's drag does (sway applies the client's minimum)."""
        self._asked = (width, height)
        self.sway.msg(f"[con_id={self.con_id}]", "resize", "set", "width", f"{width}px",
                      "height", f"{height}px")

    def wait_size(self, want: tuple[int, int], timeout: float = TIMEOUT) -> tuple[int, int]:
        """As Window.wait_size, but repeats the last resize every half second, as a dragging
        user's stream of sizes does: a request that arrives while the client still commits an
        earlier size is overridden by that commit (sway 1.7 follows a floating client's size;
        seen in about one run in five)."""
        deadline = time.monotonic() + timeout
        next_ask = time.monotonic() + 0.5
        while (got := self.size()) != want and time.monotonic() < deadline:
            if getattr(self, "_asked", None) and time.monotonic() > next_ask:
                self.resize(*self._asked)
                next_ask = time.monotonic() + 0.5
            time.sleep(0.05)
        return got

    def screenshot(self, path: Path | str) -> Path:
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        r = self.node()["rect"]
        _run(["grim", "-g", f"{r['x']},{r['y']} {r['width']}x{r['height']}", str(path)],
             env={**os.environ, **self.sway.client_env()})
        return path


# --------------------------------------------------------------------------------------------
# Running a test file

def main(argv: list[str] | None = None, backend: str = "x11") -> None:
    """Runs the calling module's tests inside the namespaces, then stops everything.

    `backend` is the display system of the file's windows: "x11" (a private Xvfb) or "wayland"
    (a private headless sway); see use_backend().

    Exit status: 0 when all passed, 1 on a failure, SKIP_EXIT when everything that ran passed but
    some tests skipped because the namespaces were refused.
    """
    use_backend(backend)
    reason = enter_namespaces()
    if reason:
        _log(f"tests that need the real page will skip: {reason}")
    try:
        prog = unittest.main(module="__main__", argv=argv, exit=False, verbosity=2)
    finally:
        teardown()
    result = prog.result
    if sanitizer_reports:
        _log(f"FAILED: {len(sanitizer_reports)} program run(s) reported a sanitizer error (above)")
        sys.exit(1)
    if not result.wasSuccessful():
        sys.exit(1)
    if reason and any(reason in msg for _, msg in result.skipped):
        sys.exit(SKIP_EXIT)
    if result.testsRun == 0:
        sys.exit(1)
    sys.exit(0)


def wait_until(pred: Callable[[], bool], timeout: float = TIMEOUT, what: str = "condition") -> None:
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not reached within {timeout:g} s")
        time.sleep(0.05)


__all__: Iterable[str] = [
    "FOREIGN_HOST", "ORIGIN", "PAGE_PREFIX", "TIMEOUT", "PageServer", "Program", "ProgramExited", "Request",
    "Response",
    "Window", "binary", "child_env", "display", "display_reachable", "enter_namespaces", "find_window", "helper",
    "in_namespace", "main", "page_server", "plain_server", "run", "teardown", "wait_until", "window_manager",
    "activation_token", "compositor", "find_sway_window", "SwayWindow", "use_backend",
    "visible_windows", "clipboard_owner", "clipboard_text", "home_files",
]
