"""halvix-video end to end on an X11 desktop: the window's name, and focus under a window manager.

`{"cmd":"focus"}` brings the window to the front as a user expects: it becomes the active window
(_NET_ACTIVE_WINDOW), goes on top of the stacking order, and comes back when minimised. The
window is known to the desktop as halvix-video (WM_CLASS). The Wayland side (app id) is in
test_wayland.py.
"""

import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
FOCUS = '{"cmd":"focus"}'


def root_windows(prop):
    """The window ids in a property of the root window (e.g. _NET_ACTIVE_WINDOW), as ints."""
    out = subprocess.run(["xprop", "-root", prop], capture_output=True, text=True, timeout=hxtest.TIMEOUT).stdout
    return [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", out)]


def active():
    ids = root_windows("_NET_ACTIVE_WINDOW")
    return ids[0] if ids else None


def on_top():
    """The topmost client window (the stacking list runs from bottom to top)."""
    ids = root_windows("_NET_CLIENT_LIST_STACKING")
    return ids[-1] if ids else None


class Desktop(hxtest.VideoCase):
    sanitizer_log = True

    def setUp(self):
        self.session.site(PAGES)

    def open_ready(self):
        prog = self.open("page=ready")
        self.page_text(prog)  # the page is up
        return prog, prog.window()

    def cover(self):
        """Another program's window over the whole screen, which the window manager activates."""
        other = subprocess.Popen(["xmessage", "-geometry", "1280x800+0+0", "another program"],
                                 env=self.session.child_env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "^Xmessage$"],
                               capture_output=True, text=True, timeout=hxtest.TIMEOUT).stdout.split()
        self.assertEqual(len(found), 1, found)
        wid = int(found[0])
        hxtest.wait_until(lambda: active() == wid and on_top() == wid, what="the other window is active")
        return wid

    def test_window_class_is_halvix_video(self):
        prog, win = self.open_ready()
        self.assertEqual(win.prop("WM_CLASS").strip(), 'WM_CLASS(STRING) = "halvix-video", "halvix-video"')

    def test_focus_raises_and_activates_a_covered_window(self):
        with self.session.display.window_manager():
            prog, win = self.open_ready()
            wid = int(win.wid)
            self.cover()
            prog.send(FOCUS)
            hxtest.wait_until(lambda: active() == wid, what="the program's window is active")
            self.assertEqual(on_top(), wid)
            self.close(prog)

    def test_focus_restores_a_minimised_window(self):
        with self.session.display.window_manager():
            prog, win = self.open_ready()
            wid = int(win.wid)
            self.cover()
            subprocess.run(["xdotool", "windowminimize", "--sync", win.wid], check=True, timeout=hxtest.TIMEOUT)
            # --sync waits for the unmap; the window manager may mark the state a moment later.
            hxtest.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in win.prop("_NET_WM_STATE"),
                               what="the window is minimised")
            prog.send(FOCUS)
            hxtest.wait_until(lambda: active() == wid, what="the program's window is active")
            self.assertNotIn("_NET_WM_STATE_HIDDEN", win.prop("_NET_WM_STATE"))
            self.assertEqual(on_top(), wid)


if __name__ == "__main__":
    hxtest.main()
