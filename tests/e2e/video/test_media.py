"""halvix-video end to end: real video in the page, in every format a video page serves.

The media page (pages/media.html) plays a clip made for this run (tests/support/hxtest/clips.py) in a
<video>, carries out the host's play, pause and volume on it and reports the element's state
every 200 ms. Checks read that state, never events or timing.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import clips  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
SCREEN = (1280, 800)  # the private Xvfb's screen

# One row per format: the page's query, which picks how the clip is loaded.
FORMATS = [
    ("WebM VP9/Opus", "src=/media/" + clips.entry("webm")),
    ("MP4 H.264/AAC", "src=/media/" + clips.entry("mp4")),
    ("HLS, TS segments", "src=/media/" + clips.entry("hls-ts")),
    ("HLS, fMP4 segments", "src=/media/" + clips.entry("hls-fmp4")),
    ("MSE, fragmented MP4", "mse=/media/" + clips.entry("mse-fmp4")),
    ("MSE, WebM", "mse=/media/" + clips.entry("mse-webm")),
]

_clips: Path | None = None


def setUpModule():
    global _clips
    _clips = Path(tempfile.mkdtemp(prefix="halvix-clips-"))
    unittest.addModuleCleanup(shutil.rmtree, _clips, ignore_errors=True)
    clips.make(_clips, seconds=12)  # longer than any test plays: the clip must not end mid-check


class MediaCase(hxtest.VideoCase):
    sanitizer_log = True

    def setUp(self):
        self.server = self.session.site(PAGES)
        self.server.add_dir("/media/", _clips)

    def open_media(self, query):
        prog = self.open("page=media&" + query)
        self.assertEqual(self.page_message(prog), {"t": "ready"})
        return prog

    def until(self, prog, what, pred):
        """The first page message satisfying pred; a `fail` message or the time-out fails."""
        deadline = time.monotonic() + hxtest.TIMEOUT
        last = None
        while True:
            try:
                msg = self.page_message(prog, max(0.0, deadline - time.monotonic()))
            except AssertionError as e:
                self.fail(f"{what}: not seen within {hxtest.TIMEOUT:g} s; last state {last}; {e}")
            self.assertNotEqual(msg["t"], "fail", f"{what}: {msg}")
            if msg["t"] == "state":
                last = msg
            if pred(msg):
                return msg

    def state(self, prog, what, pred):
        return self.until(prog, what, lambda m: m["t"] == "state" and pred(m))


class Formats(MediaCase):
    def test_host_commands_act_on_the_video(self):
        for label, query in FORMATS:
            with self.subTest(label):
                prog = self.open_media(query)
                self.state(prog, "metadata loaded", lambda m: m["readyState"] >= 1)
                prog.send('{"cmd":"play"}')
                first = self.state(prog, "playing after play", lambda m: not m["paused"] and m["currentTime"] > 0)
                self.state(prog, "currentTime advancing",
                           lambda m: not m["paused"] and m["currentTime"] >= first["currentTime"] + 0.5)
                prog.send('{"cmd":"pause"}')
                paused = self.state(prog, "paused after pause", lambda m: m["cause"] == "pause" and m["paused"])
                # Stopped, not just flagged: a second later the position has not moved on.
                later = time.monotonic() + 1.0
                stopped = self.state(prog, "a report a second after pause", lambda m: time.monotonic() >= later)
                self.assertTrue(stopped["paused"])
                self.assertLess(stopped["currentTime"], paused["currentTime"] + 0.1)
                prog.send('{"cmd":"volume","v":40}')
                # The element keeps the volume in single precision: 0.4000000059604645.
                end = self.state(prog, "volume after volume 40", lambda m: m["cause"] == "volume")
                self.assertAlmostEqual(end["volume"], 0.4, places=6)
                self.assertTrue(end["paused"])
                self.assertIsNone(end["error"])
                self.assertGreater(end["videoWidth"], 0)
                prog.kill()

    def test_buffers_kept_once_frames_come_steadily(self):
        # Where the page draws without GL (under Xvfb GL is off or software: always, unless
        # HALVIX_VIDEO_GL=hardware), frame-sized buffers are kept once the window paints frame
        # after frame, not before.
        bitmaps = os.environ.get("HALVIX_VIDEO_GL") != "hardware"
        kept = "frames: 10 within a second; frame-sized buffers kept from here on"
        for label, play, want in [("loaded only", False, 0), ("played", True, 1 if bitmaps else 0)]:
            with self.subTest(label):
                prog = self.open("page=media&src=/media/" + clips.entry("mp4"), "--diag")
                self.assertEqual(self.page_message(prog), {"t": "ready"})
                self.state(prog, "metadata loaded", lambda m: m["readyState"] >= 1)
                if play:
                    prog.send('{"cmd":"play"}')
                    first = self.state(prog, "playing", lambda m: not m["paused"] and m["currentTime"] > 0)
                    self.state(prog, "a second played", lambda m: m["currentTime"] >= first["currentTime"] + 1.0)
                else:
                    later = time.monotonic() + 2.0
                    self.state(prog, "two seconds later", lambda m: time.monotonic() >= later)
                prog.close_stdin()
                self.assertEqual(prog.wait(), 0)
                err = prog.stderr.decode().splitlines()
                self.assertEqual(err.count(kept), want, err)

    def test_native_hls_follows_the_hosts_setting(self):
        # The program switches WebKit's native HLS on only when the host has not set the variable.
        prog = self.open("page=media&src=/media/" + clips.entry("hls-ts"), sanitizer_log=False,
                         env={"WEBKIT_GST_ENABLE_HLS_SUPPORT": "0"})
        end = self.state(prog, "MEDIA_ERR_SRC_NOT_SUPPORTED", lambda m: m["error"] is not None)
        self.assertEqual(end["error"], 4)


class FullScreen(MediaCase):
    def test_page_enters_full_screen_on_play_and_exitfull_leaves_it(self):
        with self.session.display.window_manager():
            prog = self.open_media("fs=1&src=/media/" + clips.entry("webm"))
            win = prog.window()
            normal = win.size()
            self.assertNotEqual(normal, SCREEN)
            self.assertFalse(win.fullscreen())

            prog.send('{"cmd":"play"}')
            self.until(prog, "fullscreenchange on", lambda m: m == {"t": "fs", "on": True})
            hxtest.wait_until(win.fullscreen, what="_NET_WM_STATE_FULLSCREEN on the window")
            self.assertEqual(win.wait_size(SCREEN), SCREEN)
            self.state(prog, "playing in full screen", lambda m: not m["paused"] and m["currentTime"] > 0)

            prog.send('{"cmd":"exitfull"}')
            self.until(prog, "fullscreenchange off", lambda m: m == {"t": "fs", "on": False})
            hxtest.wait_until(lambda: not win.fullscreen(), what="_NET_WM_STATE_FULLSCREEN gone")
            self.assertEqual(win.wait_size(normal), normal)
            prog.kill()


if __name__ == "__main__":
    hxtest.main()
