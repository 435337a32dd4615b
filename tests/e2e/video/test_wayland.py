"""halvix-video end to end under Wayland: a private headless sway instead of Xvfb.

The rows of the X11 files that mean the same on Wayland: the hello line, the page's lines, the
host's commands as the page sees them, the minimum size against a user's resize, and a user's
close; plus the name the compositor knows the window by.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"


class Wayland(hxtest.VideoCase):
    sanitizer_log = True

    def setUp(self):
        self.server = self.session.site(PAGES)

    def test_window_is_a_wayland_client_named_halvix_video(self):
        prog = self.open("page=ready", "--title", "Vidéo “wl”")
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        win = prog.window()
        self.assertEqual(win.name(), "Vidéo “wl”")
        self.assertEqual(win.app_id(), "halvix-video")
        # A native Wayland window: sway reports X11 windows with "shell": "xwayland".
        self.assertEqual(win.node()["shell"], "xdg_shell")

    def test_commands_reach_the_page_and_close_ends_it(self):
        prog = self.open("page=recorder")
        self.assertEqual(self.page_message(prog)["t"], "ready")
        for line, args in (('{"cmd":"play"}', ["play"]), ('{"cmd":"volume","v":40}', ["volume", 40]),
                           ('{"cmd":"volume","v":101}', None), ('{"cmd":"pause"}', ["pause"])):
            prog.send(line)
            if args is not None:
                self.assertEqual(self.page_message(prog), {"t": "cmd", "args": args}, line)
        self.close(prog)

    def test_user_resize_stops_at_the_minimum(self):
        prog = self.open("page=ready")
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        win = prog.window()
        win.resize(700, 400)
        self.assertEqual(win.wait_size((700, 400)), (700, 400))
        win.resize(100, 100)
        self.assertEqual(win.wait_size((480, 270)), (480, 270))

    def test_focus_spends_the_hosts_activation_token(self):
        # Under Wayland only a valid activation token lets a window take the focus: the host
        # passes one, as a launcher does, and the program's focus raises the window with it.
        token = self.session.display.activation_token()
        prog = self.open("page=ready", "--title", "A", env={"XDG_ACTIVATION_TOKEN": token})
        win = prog.window()
        other = self.open("page=ready", "--title", "B").window()
        hxtest.wait_until(lambda: other.node()["focused"], what="the newer window has the focus")
        self.assertFalse(win.node()["focused"])
        prog.send('{"cmd":"focus"}')
        hxtest.wait_until(lambda: win.node()["focused"], what="the program's window has the focus")

    def test_user_close_reports_closed_once_and_exits_0(self):
        prog = self.open("page=ready")
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        prog.window().close()
        self.expect_closed(prog)


if __name__ == "__main__":
    hxtest.main(display="wayland")
