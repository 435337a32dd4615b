"""halvix-video end to end under Wayland: a private headless sway instead of Xvfb.

The rows of the X11 files that mean the same on Wayland: the hello line, the page's lines, the
host's commands as the page sees them, the minimum size against a user's resize, and a user's
close; plus the name the compositor knows the window by.
"""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import harness  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
HELLO = '{"t":"hello","v":2,"mode":"window"}'
CLOSED = '{"t":"closed"}'


class Wayland(unittest.TestCase):
    def setUp(self):
        self.server = harness.page_server(PAGES)

    def open(self, page, *args, env=None):
        prog = harness.Program("--url", harness.PAGE_PREFIX + "page=" + page, *args, env=env,
                               sanitizer_log=True)
        self.addCleanup(prog.kill)
        self.assertEqual(prog.read_line(), HELLO)
        return prog

    def page_message(self, prog):
        obj = prog.read_json()
        self.assertEqual(obj["t"], "page", obj)
        return json.loads(obj["m"])

    def assert_closed(self, prog):
        self.assertEqual(prog.rest(), [CLOSED])
        self.assertEqual(prog.unterminated, b"")
        status = prog.wait()
        self.assertEqual(prog.sanitizer_reports(), "")
        self.assertEqual(status, 0)

    def test_window_is_a_wayland_client_named_halvix_video(self):
        prog = self.open("ready", "--title", "Vidéo “wl”")
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        win = prog.window()
        self.assertEqual(win.name(), "Vidéo “wl”")
        self.assertEqual(win.app_id(), "halvix-video")
        # A native Wayland window: sway reports X11 windows with "shell": "xwayland".
        self.assertEqual(win.node()["shell"], "xdg_shell")

    def test_commands_reach_the_page_and_close_ends_it(self):
        prog = self.open("recorder")
        self.assertEqual(self.page_message(prog)["t"], "ready")
        for line, args in (('{"cmd":"play"}', ["play"]), ('{"cmd":"volume","v":40}', ["volume", 40]),
                           ('{"cmd":"volume","v":101}', None), ('{"cmd":"pause"}', ["pause"])):
            prog.send(line)
            if args is not None:
                self.assertEqual(self.page_message(prog), {"t": "cmd", "args": args}, line)
        prog.send('{"cmd":"close"}')
        self.assert_closed(prog)

    def test_user_resize_stops_at_the_minimum(self):
        prog = self.open("ready")
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        win = prog.window()
        win.resize(700, 400)
        self.assertEqual(win.wait_size((700, 400)), (700, 400))
        win.resize(100, 100)
        self.assertEqual(win.wait_size((480, 270)), (480, 270))

    def test_focus_spends_the_hosts_activation_token(self):
        # Under Wayland only a valid activation token lets a window take the focus: the host
        # passes one, as a launcher does, and the program's focus raises the window with it.
        token = harness.compositor().activation_token()
        prog = self.open("ready", "--title", "A", env={"XDG_ACTIVATION_TOKEN": token})
        win = prog.window()
        other = self.open("ready", "--title", "B").window()
        harness.wait_until(lambda: other.node()["focused"], what="the newer window has the focus")
        self.assertFalse(win.node()["focused"])
        prog.send('{"cmd":"focus"}')
        harness.wait_until(lambda: win.node()["focused"], what="the program's window has the focus")

    def test_user_close_reports_closed_once_and_exits_0(self):
        prog = self.open("ready")
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        prog.window().close()
        self.assert_closed(prog)


if __name__ == "__main__":
    harness.main(backend="wayland")
