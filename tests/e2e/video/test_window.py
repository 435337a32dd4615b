"""halvix-video end to end: the window on the real page address, its geometry, and a user's close."""

import json
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"


class Window(hxtest.VideoCase):
    def setUp(self):
        self.server = self.session.site(PAGES)
        self.server.clear_log()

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
                prog = self.open("page=ready", *args)
                win = prog.window()  # by pid: an empty title cannot be searched for
                self.assertEqual(win.name(), title)
                self.assertEqual(win.size(), (960, 540))
                self.assertEqual(win.min_size(), (480, 270))
                prog.kill()

    def test_page_loads_and_calls_back(self):
        prog = self.open("page=ready&id=2")
        self.assertEqual(prog.read_json(), {"t": "page", "m": '{"t":"ready"}'})
        first = self.server.requests()[0]
        self.assertEqual((first.method, first.target), ("GET", "/app/video?page=ready&id=2"))
        # The page's own script ran at that origin.
        self.server.wait_for_request("/app/beacon")

    def test_user_close_reports_closed_once_and_exits_0(self):
        prog = self.open("page=ready")
        win = prog.window()
        self.assertEqual(json.loads(prog.read_line())["t"], "page")  # the page is up
        win.close()
        self.expect_closed(prog)

    def test_user_can_resize_but_not_below_the_minimum(self):
        with self.session.display.window_manager():
            prog = self.open("page=ready")
            win = prog.window()
            win.resize(700, 400)
            self.assertEqual(win.wait_size((700, 400)), (700, 400))
            win.resize(200, 100)
            self.assertEqual(win.wait_size((480, 270)), (480, 270))


class CannotStart(hxtest.VideoCase):
    """A program that the loader cannot start is reported at once, with its status and stderr."""

    def test_missing_library_is_reported_with_status_and_stderr(self):
        self.session.site(PAGES)
        # A copy without the lib/ folder beside it: its RPATH finds no webview binary.
        lone = Path(tempfile.mkdtemp(prefix="lone-")) / "bin" / "halvix-video"
        self.addCleanup(shutil.rmtree, lone.parent.parent)
        lone.parent.mkdir()
        shutil.copy2(hxtest.binary(), lone)
        for label, step in [("window search", lambda p: p.window()), ("read", lambda p: p.read_line())]:
            with self.subTest(label):
                prog = self.start("--url", hxtest.PAGE_PREFIX + "page=ready", program=str(lone))
                with self.assertRaises(hxtest.ProgramExited) as caught:
                    step(prog)
                self.assertIn("status 127", str(caught.exception))
                self.assertIn("libwebview.so.0.12", str(caught.exception))


if __name__ == "__main__":
    hxtest.main()
