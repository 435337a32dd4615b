"""Test support of the project: every Python test, the demo and the benchmarks run on it.

One concern a module:
    procs       running and stopping processes, a cleanup stack, a child's output lines, /proc
    namespaces  private mount and network namespaces, and the real page address's network there
    site        the site's addresses and the small HTTP(S) server that serves it
    display     the interface over the two display systems: x11 (Xvfb, openbox, the clipboard) and
                wayland (sway)
    program     halvix-video (or any built program) as a child, every read with a time-out; its HOME's files
    session     one explicit fixture holding the above for a test file, the demo or a bench
    runner      main(): the one runner and skip rule, and SessionCase, which receives the session
    video       HELLO, CLOSED, VideoDriver and VideoCase: open, page messages, closed and exit
    geoclue     a real GeoClue daemon, isolated, for libhxgeo's tests
    apps        a host application's folder with its Info.plist
    clips       test clips in every format a video page serves (gst-launch-1.0)
    gtk_gl      how to start GTK without GL, for the version installed here

Tests use Python's standard unittest: it needs nothing beyond Debian's python3 (no package to
pin or install on a fresh root), and its subTest tables are what the e2e files are written in.

An e2e file::

    import hxtest

    class Window(hxtest.VideoCase):
        def test_user_close(self):
            self.site.add_page("/app/video", "<html>...</html>")   # skips outside the namespaces
            prog = self.open("id=1")                              # reads the hello line
            prog.window().close()                                 # as a user's click
            self.expect_closed(prog)

    if __name__ == "__main__":
        hxtest.main()                                             # or main(display="wayland")
"""

from .procs import TIMEOUT, wait_until
from .program import Program, ProgramExited, binary, helper, home_files
from .runner import SKIP_EXIT, SessionCase, main
from .session import Session
from .site import FOREIGN_HOST, HOST, ORIGIN, PAGE_PREFIX, Request, Response
from .video import CLOSED, HELLO, VideoCase, VideoDriver, checksum

__all__ = ["CLOSED", "FOREIGN_HOST", "HELLO", "HOST", "ORIGIN", "PAGE_PREFIX", "SKIP_EXIT", "TIMEOUT",
           "Program", "ProgramExited", "Request", "Response", "Session", "SessionCase", "VideoCase",
           "VideoDriver", "binary", "checksum", "helper", "home_files", "main", "wait_until"]
