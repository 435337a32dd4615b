"""halvix-video end to end: the window on the real page address, its geometry, and a user's close."""

import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import harness  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
HELLO = '{"t":"hello","v":2,"mode":"window"}'
CLOSED = '{"t":"closed"}'


class Window(unittest.TestCase):
    def setUp(self):
        self.server = harness.page_server(PAGES)
        self.server.clear_log()

    def open(self, *args, query="page=ready"):
        prog = harness.Program("--url", harness.PAGE_PREFIX + query, *args)
        self.addCleanup(prog.kill)
        self.assertEqual(prog.read_line(), HELLO)
        return prog

    def test_title_and_geometry(self):
        cases = [
            ("default", [], "Halvix video"),
            ("custom, UTF-8 and quotes", ["--title", 'Vidéo “live” \\ "q"'], 'Vidéo “live” \\ "q"'),
            ("empty", ["--title", ""], ""),
            ("last --title wins", ["--title", "first", "--title", "second"], "second"),
            ("--title takes --debug as its value", ["--title", "--debug"], "--debug"),
        ]
        for label, args, title in cases:
            with self.subTest(label):
                prog = self.open(*args)
                win = prog.window()  # by pid: an empty title cannot be searched for
                self.assertEqual(win.name(), title)
                self.assertEqual(win.size(), (960, 540))
                self.assertEqual(win.min_size(), (480, 270))
                prog.kill()

    def test_page_loads_and_calls_back(self):
        prog = self.open(query="page=ready&id=2")
        self.assertEqual(prog.read_json(), {"t": "page", "m": '{"t":"ready"}'})
        first = self.server.requests()[0]
        self.assertEqual((first.method, first.target), ("GET", "/app/video?page=ready&id=2"))
        # The page's own script ran at that origin.
        self.server.wait_for_request("/app/beacon")

    def test_user_close_reports_closed_once_and_exits_0(self):
        prog = self.open()
        win = prog.window()
        self.assertEqual(json.loads(prog.read_line())["t"], "page")  # the page is up
        win.close()
        self.assertEqual(prog.rest(), [CLOSED])
        self.assertEqual(prog.unterminated, b"")
        self.assertEqual(prog.wait(), 0)

    def test_user_can_resize_but_not_below_the_minimum(self):
        with harness.window_manager():
            prog = self.open()
            win = prog.window()
            win.resize(700, 400)
            self.assertEqual(win.wait_size((700, 400)), (700, 400))
            win.resize(200, 100)
            self.assertEqual(win.wait_size((480, 270)), (480, 270))


class CannotStart(unittest.TestCase):
    """A program that the loader cannot start is reported at once, with its status and stderr."""

    def test_missing_library_is_reported_with_status_and_stderr(self):
        harness.page_server(PAGES)
        # A copy without the lib/ folder beside it: its RPATH finds no webview binary.
        lone = Path(tempfile.mkdtemp(prefix="lone-")) / "bin" / "halvix-video"
        self.addCleanup(shutil.rmtree, lone.parent.parent)
        lone.parent.mkdir()
        shutil.copy2(harness.binary(), lone)
        for label, step in [("window search", lambda p: p.window()), ("read", lambda p: p.read_line())]:
            with self.subTest(label):
                prog = harness.Program("--url", harness.PAGE_PREFIX + "page=ready", program=str(lone))
                self.addCleanup(prog.kill)
                with self.assertRaises(harness.ProgramExited) as caught:
                    step(prog)
                self.assertIn("status 127", str(caught.exception))
                self.assertIn("libwebview.so.0.12", str(caught.exception))


if __name__ == "__main__":
    harness.main()
