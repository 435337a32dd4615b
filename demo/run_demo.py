"""Shows halvix-video on the bundled demo page at its real address, both directions of the bridge.

Run by scripts/demo after the build. Inside private namespaces (the harness of the e2e tests) it
serves demo/index.html at https://halvix.com/app/video?demo=1, opens the program on it (on
$DISPLAY when there is one, else on a private Xvfb), prints every host line it receives and every
command it sends, plays a short host session, saves a screenshot, then closes the window the way
a user would and shows the `closed` line and the exit status.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
import harness  # noqa: E402

URL = harness.PAGE_PREFIX + "demo=1"
SESSION = [  # the host's commands, each followed by the page's state report
    {"cmd": "play"},
    {"cmd": "volume", "v": 40},
]


def say(text: str) -> None:
    print(f"demo: {text}", flush=True)


def fail(text: str) -> None:
    print(f"demo: error: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


class Host:
    """The host's side of the pipes, printed as it happens."""

    def __init__(self, prog: harness.Program):
        self.prog = prog

    def receive(self, timeout: float = harness.TIMEOUT) -> str | None:
        line = self.prog.read_line(timeout)
        if line is not None:
            print(f"host <- {line}", flush=True)
        return line

    def send(self, command: dict) -> None:
        line = json.dumps(command, separators=(",", ":"))
        print(f"host -> {line}", flush=True)
        self.prog.send(line)

    def page_message(self, timeout: float = harness.TIMEOUT) -> dict:
        """The next `page` line's message, decoded (it travels as a JSON string)."""
        while True:
            line = self.receive(timeout)
            if line is None:
                fail("the program's output ended early")
            obj = json.loads(line)
            if obj.get("t") == "page":
                return json.loads(obj["m"])


def choose_display() -> str:
    """The desktop's display when it is reachable from inside the namespace, else a private Xvfb."""
    if os.environ.get("DISPLAY"):
        if harness.display_reachable(os.environ["DISPLAY"]):
            os.environ["HALVIX_E2E_USE_DISPLAY"] = "1"
            return f"{harness.display()} (your display)"
        say(f"DISPLAY={os.environ['DISPLAY']} is not reachable from the private network namespace; "
            "using a private Xvfb instead")
        os.environ.pop("DISPLAY")
    return f"{harness.display()} (private Xvfb)"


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

    reason = harness.enter_namespaces()
    if reason:
        fail(reason)
    try:
        run(opts)
    except harness.ProgramExited as e:  # e.g. a shared library missing: its own words, at once
        fail(str(e))
    finally:
        harness.teardown()


def run(opts) -> None:
    server = harness.page_server()
    server.add_page("/app/video", (ROOT / "demo" / "index.html").read_bytes())
    say(f"serving demo/index.html at {URL} (private namespaces, throwaway CA)")
    where = choose_display()
    say(f"display {where}")

    with harness.Program("--url", URL, "--title", "Halvix video — demo") as prog:
        say(f"started {' '.join(prog.args[:1])} --url '{URL}' (pid {prog.pid})")
        host = Host(prog)
        host.receive()  # hello
        win = prog.window()
        msg = host.page_message()
        if msg.get("t") != "ready":
            fail(f"the page said {msg!r} first, not ready")
        for command in SESSION:
            host.send(command)
            while host.page_message().get("cause") != command["cmd"]:
                pass
        # Let a few frames of the running clip paint before the picture is taken.
        time.sleep(0.5)
        shot = win.screenshot(opts.out)
        say(f"screenshot of the window: {shot}")
        host.send({"cmd": "pause"})
        while host.page_message().get("cause") != "pause":
            pass
        hold = opts.hold if opts.hold is not None else (4.0 if "your display" in where else 0.0)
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
