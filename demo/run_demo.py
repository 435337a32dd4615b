"""Shows halvix-video on the bundled demo page at its real address, both directions of the bridge.

Run by scripts/demo after the build. Inside private namespaces (tests/support/hxtest, as the e2e
tests) it serves demo/index.html at https://halvix.com/app/video?demo=1 with a 30 s H.264/AAC clip
made for this run (hxtest/clips.py), opens the program on it (on $DISPLAY when there is one, else on
a private Xvfb), prints every host line it receives and every command it sends, plays a short host
session on the page's <video>, saves a screenshot of the playing clip, then closes the window the
way a user would and shows the `closed` line and the exit status.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
from hxtest import PAGE_PREFIX, TIMEOUT, Session, VideoDriver  # noqa: E402
from hxtest import clips, namespaces, x11  # noqa: E402

URL = PAGE_PREFIX + "demo=1"
SESSION = [  # the host's commands, each followed by the page's state report
    {"cmd": "play"},
    {"cmd": "volume", "v": 40},
]


def say(text: str) -> None:
    print(f"demo: {text}", flush=True)


def fail(text: str) -> None:
    print(f"demo: error: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


class Host(VideoDriver):
    """The host's side of the pipes, printed as it happens."""

    def __init__(self, session: Session):
        self.session = session

    def line(self, prog, timeout: float = TIMEOUT) -> str | None:
        line = prog.read_line(timeout)
        if line is not None:
            print(f"host <- {line}", flush=True)
        return line

    def send(self, prog, command: dict) -> None:
        line = json.dumps(command, separators=(",", ":"))
        print(f"host -> {line}", flush=True)
        prog.send(line)

    def page_message(self, prog, timeout: float = TIMEOUT) -> dict:
        msg = super().page_message(prog, timeout)
        if msg.get("t") == "error":
            fail(f"the page could not play the clip: {msg.get('what')}")
        return msg

    def state(self, prog, cause: str) -> dict:
        """The page's next state report with this cause."""
        while (msg := self.page_message(prog)).get("cause") != cause:
            pass
        return msg


def choose_display() -> tuple[str, str]:
    """The desktop's display when it is reachable from inside the namespace, else a private Xvfb:
    (the Session's display, how to call it)."""
    desktop = os.environ.get("DISPLAY")
    if desktop:
        if x11.reachable(desktop):
            return desktop, "your display"
        say(f"DISPLAY={desktop} is not reachable from the private network namespace; "
            "using a private Xvfb instead")
    return "x11", "private Xvfb"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", help="halvix-video to run (default build/bin/halvix-video)")
    ap.add_argument("--wmclose", help="the close helper (default build/tests/support/wmclose)")
    ap.add_argument("--out", default=str(ROOT / "out" / "demo.png"), help="screenshot file")
    ap.add_argument("--hold", type=float, default=None,
                    help="seconds to leave the window up before closing it (default: 4 on your display, 0 on Xvfb)")
    opts = ap.parse_args()
    if opts.binary:
        os.environ["HALVIX_VIDEO"] = os.path.abspath(opts.binary)
    if opts.wmclose:
        os.environ["HALVIX_WMCLOSE"] = os.path.abspath(opts.wmclose)

    reason = namespaces.enter()
    if reason:
        fail(reason)
    display, label = choose_display()
    with Session(display=display) as session:
        try:
            run(opts, session, label)
        except AssertionError as e:  # e.g. a shared library missing: its own words, at once
            fail(str(e))


def run(opts, session: Session, label: str) -> None:
    media = Path(tempfile.mkdtemp(prefix="halvix-demo-"))
    try:
        say("making the demo clip: 30 s of H.264/AAC, 640x360 (gst-launch-1.0)")
        try:
            clips.make(media, ["mp4"], seconds=30, size=(640, 360))
        except clips.ClipError as e:
            fail(str(e))
        show(opts, session, label, media / "mp4")
    finally:
        shutil.rmtree(media, ignore_errors=True)


def show(opts, session: Session, label: str, media: Path) -> None:
    server = session.site()
    server.add_page("/app/video", (ROOT / "demo" / "index.html").read_bytes())
    server.add_dir("/app/media/", media)
    say(f"serving demo/index.html at {URL} (private namespaces, throwaway CA)")
    say(f"display {session.display.name} ({label})")

    host = Host(session)
    with host.start("--url", URL, "--title", "Halvix video — demo") as prog:
        say(f"started {' '.join(prog.args[:1])} --url '{URL}' (pid {prog.pid})")
        host.expect_hello(prog)
        win = prog.window()
        msg = host.page_message(prog)
        if msg.get("t") != "ready":
            fail(f"the page said {msg!r} first, not ready")
        for command in SESSION:
            host.send(prog, command)
            host.state(prog, command["cmd"])
        # The picture is taken once the page reports the clip's second second: decoded frames.
        while host.state(prog, "progress").get("position", 0) < 2:
            pass
        shot = win.screenshot(opts.out)
        say(f"screenshot of the window: {shot}")
        host.send(prog, {"cmd": "pause"})
        if host.state(prog, "pause").get("playing"):
            fail("the page still plays after pause")
        hold = opts.hold if opts.hold is not None else (4.0 if label == "your display" else 0.0)
        if hold > 0:
            say(f"leaving the window up for {hold:g} s")
            time.sleep(hold)
        say("closing the window as a user would (WM_DELETE_WINDOW)")
        win.close()
        for line in prog.rest():
            print(f"host <- {line}", flush=True)
        rc = prog.wait()
        say(f"halvix-video exited with status {rc}")
        if rc != 0:
            sys.exit(1)


if __name__ == "__main__":
    main()
