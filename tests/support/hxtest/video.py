"""halvix-video as its users drive it: start it on a page, read its hello and the page's lines,
end it and see the closed line and status 0.

VideoDriver holds those steps for anything that drives the program (the demo, the benches);
VideoCase is the same as a test class of the e2e files. A failed expectation raises
AssertionError (in a VideoCase, through unittest's assertEqual, with its diff).
"""

from __future__ import annotations

import json
from typing import Any

from . import procs, site
from .procs import TIMEOUT
from .program import Program
from .runner import SessionCase
from .session import Session

HELLO = '{"t":"hello","v":2,"mode":"window"}'  # the first line of every window-mode run
CLOSED = '{"t":"closed"}'  # the last one


def checksum(values) -> int:
    """The fold the test pages apply to the volumes they receive (pages/stress.html, ...), so
    that a count and a checksum show every command arrived, in order."""
    s = 0
    for v in values:
        s = (s * 31 + v) & 0xFFFFFFFF
    return s


def web_processes(pid: int) -> list[int]:
    """Pids of the web engine's web content processes below `pid`."""
    # The kernel keeps 15 characters of "WebKitWebProcess".
    return [child for child, name in procs.descendants(pid) if name == "WebKitWebProces"]


class VideoDriver:
    """The steps every driver of halvix-video takes. Needs `session` (a Session)."""

    session: Session
    sanitizer_log = False  # start programs with their sanitizer reports in files (see Program)

    def start(self, *args: str, **kw) -> Program:
        """Starts the program with these arguments (keywords as Program's); it is stopped at the
        end of the test, or of the session."""
        kw.setdefault("sanitizer_log", self.sanitizer_log)
        prog = self.session.program(*args, **kw)
        self._stop_later(prog)
        return prog

    def _stop_later(self, prog: Program) -> None:
        pass  # the session stops it at the latest

    def open(self, query: str, *args: str, **kw) -> Program:
        """Starts the program on PAGE_PREFIX + query (then `args`) and reads its hello line."""
        prog = self.start("--url", site.PAGE_PREFIX + query, *args, **kw)
        self.expect_hello(prog)
        return prog

    def line(self, prog: Program, timeout: float = TIMEOUT) -> str | None:
        """The next stdout line (None once stdout has ended): every read of the driver's own."""
        return prog.read_line(timeout)

    def expect_hello(self, prog: Program, timeout: float = TIMEOUT) -> None:
        self.check_equal(self.line(prog, timeout), HELLO, "the first line")

    def page_text(self, prog: Program, timeout: float = TIMEOUT) -> str:
        """The next stdout line, which must be a page line: the text the page posted."""
        line = self.line(prog, timeout)
        if line is None:
            raise AssertionError(f"stdout ended where a page line was expected; stderr: {prog.stderr[-2000:]!r}")
        obj = json.loads(line)
        self.check_equal(obj.get("t"), "page", line)
        return obj["m"]

    def page_message(self, prog: Program, timeout: float = TIMEOUT) -> Any:
        """The next page line's text, parsed as the JSON the test pages post."""
        return json.loads(self.page_text(prog, timeout))

    def expect_closed(self, prog: Program, timeout: float = TIMEOUT) -> None:
        """The program's end: the rest of stdout is the closed line alone, nothing after it, no
        sanitizer report, exit status 0."""
        self.check_equal(prog.rest(timeout), [CLOSED], "the rest of stdout")
        self.check_equal(prog.unterminated, b"", "bytes after the last line feed")
        status = prog.wait(timeout)
        self.check_equal(prog.sanitizer_reports(), "", "sanitizer reports")  # with a sanitizer build
        self.check_equal(status, 0, "exit status")

    def close(self, prog: Program) -> None:
        """The host's close command, then expect_closed()."""
        prog.send('{"cmd":"close"}')
        self.expect_closed(prog)

    def check_equal(self, got, want, what: str) -> None:
        if got != want:
            raise AssertionError(f"{what}: {got!r}, expected {want!r}")


class VideoCase(VideoDriver, SessionCase):
    """A test class of halvix-video: the driver's steps, with unittest's assertions and cleanups."""

    @property
    def site(self) -> site.Server:
        """The session's HTTPS server for https://halvix.com (skips the test outside the
        namespaces)."""
        return self.session.site()

    def _stop_later(self, prog: Program) -> None:
        self.addCleanup(prog.kill)

    def check_equal(self, got, want, what: str) -> None:
        self.assertEqual(got, want, what)
