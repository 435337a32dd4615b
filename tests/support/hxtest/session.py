"""A Session: what one test file (or the demo, or a bench) runs on, as one explicit object.

It owns a temporary folder, a cleanup stack, and, started on first use, the network of the real
page address (namespaces.py), the site's servers (site.py) and the display (display.py). The
runner makes one per test file and hands it to every test class (SessionCase.session); the demo
and the benches make their own. Everything it started is stopped by close(), also at exit.
"""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from . import gtk_gl, namespaces, procs, site
from .display import Display
from .program import Program

# Forwarding variables would send the engine's requests elsewhere instead of to our server.
_PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
               "no_proxy", "NO_PROXY")


class Session:
    def __init__(self, display: str = "x11", skip_reason: str | None = None):
        """`display`: "x11" (a private Xvfb), "wayland" (a private headless sway), or the name of
        an existing X display (":0"). `skip_reason`: why the namespaces could not be entered
        (namespaces.enter()), or None inside them."""
        self.display_kind = display
        self.skip_reason = skip_reason
        self.cleanups = procs.Cleanups()
        self.tmp = Path(tempfile.mkdtemp(prefix="halvix-e2e-"))
        self.cleanups.push(lambda: shutil.rmtree(self.tmp, ignore_errors=True))
        self.sanitizer_reports: list[str] = []  # reports seen on any program's stderr
        self._network: namespaces.Network | None = None
        self._site: site.Server | None = None
        self._plain: site.Server | None = None
        self._display: Display | None = None
        atexit.register(self.close)

    def close(self) -> None:
        """Stops everything the session started, newest first."""
        self.cleanups.run()

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # the site ----------------------------------------------------------------------------
    def _need_namespace(self) -> namespaces.Network:
        if not namespaces.inside():
            raise unittest.SkipTest(
                "the real page address cannot be served: " + (self.skip_reason or "not inside the test "
                                                              "namespace: run the test file as a program"))
        if self._network is None:
            self._network = namespaces.prepare_network(self.tmp / "ns")
        return self._network

    def site(self, pages_dir: Path | str | None = None) -> site.Server:
        """The HTTPS server for https://halvix.com, started on first use. Raises
        unittest.SkipTest outside the namespaces (with the reason). `pages_dir` sets the folder it
        serves files from (also on later calls)."""
        if self._site is None:
            net = self._need_namespace()
            self._site = site.Server(net.cert, net.key)
            self.cleanups.push(self._site.stop)
        if pages_dir is not None:
            self._site.pages_dir = Path(pages_dir)
        return self._site

    def plain_site(self, pages_dir: Path | str | None = None) -> site.Server:
        """A plain HTTP server for http://halvix.com (port 80), started on first use. Nothing
        should ever load from it: tests use its log to show that an http:// address was not
        loaded. Skips like site()."""
        if self._plain is None:
            self._need_namespace()
            self._plain = site.Server(None, None, address=("127.0.0.1", 80))
            self.cleanups.push(self._plain.stop)
        if pages_dir is not None:
            self._plain.pages_dir = Path(pages_dir)
        return self._plain

    # the display -------------------------------------------------------------------------
    @property
    def display(self) -> Display:
        """The display of this session's windows, started on first use."""
        if self._display is None:
            if self.display_kind == "wayland":
                from .wayland import Sway
                self._display = Sway(self.tmp)
            else:
                from .x11 import X11Display
                self._display = X11Display(self.tmp, None if self.display_kind == "x11" else self.display_kind)
            self.cleanups.push(self._display.stop)
        return self._display

    # programs ----------------------------------------------------------------------------
    def child_env(self, with_display: bool = True, extra: dict[str, str | None] | None = None) -> dict[str, str]:
        """Environment for a child: the session's display (or none), GTK without GL, a private
        HOME and XDG folders. `extra` adds variables last; a value of None removes one."""
        env = dict(os.environ)
        for k in (*_PROXY_VARS, "WAYLAND_DISPLAY", namespaces.NS_MARK):
            env.pop(k, None)
        # Each child gets its own HOME and caches: the engine keeps media and state there.
        home = Path(tempfile.mkdtemp(prefix="home-", dir=self.tmp))
        for var, sub in (("HOME", ""), ("XDG_CACHE_HOME", ".cache"), ("XDG_DATA_HOME", ".local/share"),
                         ("XDG_CONFIG_HOME", ".config"), ("XDG_RUNTIME_DIR", "run")):
            d = home / sub
            d.mkdir(parents=True, exist_ok=True, mode=0o700)
            env[var] = str(d)
        if with_display:
            # Without GL start-up is about a third faster and the page still renders.
            for k, v in gtk_gl.for_tests().items():
                if v is None:
                    env.pop(k, None)
                else:
                    env[k] = v
            self.display.add_client(env)
        else:
            env.pop("DISPLAY", None)
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def program(self, *args: str, **kw) -> Program:
        """Starts the program (see Program for the keywords)."""
        return Program(self, *args, **kw)

    def run(self, *args: str, display: bool = True, env: dict[str, str | None] | None = None,
            stdin: bytes = b"", timeout: float = procs.TIMEOUT, program: str | None = None) -> subprocess.CompletedProcess:
        """Runs the program to its end; returns the CompletedProcess (stdout and stderr as bytes)."""
        with Program(self, *args, program=program, display=display, env=env) as p:
            try:
                p.proc.stdin.write(stdin)
            except BrokenPipeError:
                pass
            p.close_stdin()
            rc = p.wait(timeout)
            return subprocess.CompletedProcess(p.args, rc, b"".join(l + b"\n" for l in p.lines) + p.unterminated,
                                               p.stderr)
