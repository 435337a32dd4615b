"""halvix-video end to end: the page's process ends (a crash, an out-of-memory kill) and the page
comes back.

The test kills the engine's web process, a descendant of the program, by its pid. The program
loads the page again, so the host reads the page's own lines again and its commands reach the
page; at most three times a minute, after which the window is left as it is, still closable.
"""

import json
import os
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import harness  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
HELLO = '{"t":"hello","v":2,"mode":"window"}'
CLOSED = '{"t":"closed"}'
QUERY = "page=recorder&id=7"
# How long the fourth end is watched for a reload that must not come. From the kill to the page's
# ready line took 0.47-0.79 s here (median 0.64 s, 9 kills, with a build running beside it).
QUIET = 5.0


def descendants(pid):
    """Pids of every live descendant of `pid`, with their command names."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces; the parent pid follows the state.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def web_processes(prog):
    # The kernel keeps 15 characters of "WebKitWebProcess".
    return [pid for pid, name in descendants(prog.pid) if name == "WebKitWebProces"]


class Recovery(unittest.TestCase):
    def setUp(self):
        self.server = harness.page_server(PAGES)
        self.server.clear_log()

    def open(self):
        prog = harness.Program("--url", harness.PAGE_PREFIX + QUERY, sanitizer_log=True)
        self.addCleanup(prog.kill)
        self.assertEqual(prog.read_line(), HELLO)
        self.assert_ready(prog)
        return prog

    def page_message(self, prog):
        obj = prog.read_json()
        self.assertEqual(obj["t"], "page", obj)
        return json.loads(obj["m"])

    def assert_ready(self, prog):
        self.assertEqual(self.page_message(prog), {"t": "ready", "url": harness.PAGE_PREFIX + QUERY})

    def page_loads(self):
        return sum(1 for r in self.server.requests() if r.target == "/app/video?" + QUERY)

    def kill_web_process(self, prog):
        pids = web_processes(prog)
        self.assertEqual(len(pids), 1, descendants(prog.pid))
        os.kill(pids[0], signal.SIGKILL)
        harness.wait_until(lambda: pids[0] not in web_processes(prog), what=f"web process {pids[0]} ends")

    def assert_closes(self, prog):
        prog.send('{"cmd":"close"}')
        self.assertEqual(prog.rest(), [CLOSED])
        status = prog.wait()
        self.assertEqual(prog.sanitizer_reports(), "")
        self.assertEqual(status, 0)

    def test_killed_page_reloads_reports_and_takes_commands(self):
        prog = self.open()
        self.kill_web_process(prog)
        self.assert_ready(prog)
        self.assertEqual(self.page_loads(), 2)
        prog.send('{"cmd":"volume","v":40}')
        self.assertEqual(self.page_message(prog), {"t": "cmd", "args": ["volume", 40]})
        self.assert_closes(prog)

    def test_fourth_end_in_a_minute_leaves_the_window(self):
        prog = self.open()
        start = time.monotonic()
        for n in range(3):
            self.kill_web_process(prog)
            self.assert_ready(prog)
        self.kill_web_process(prog)
        time.sleep(QUIET)
        self.assertLess(time.monotonic() - start, 60, "the four ends must fall within a minute")
        self.assertEqual(self.page_loads(), 4)  # the first load and three reloads
        self.assertEqual(len(prog.lines), 1 + 4)  # hello and the four ready lines read above
        self.assertIsNone(prog.proc.poll())
        prog.window()  # still shown
        prog.send('{"cmd":"play"}')  # goes nowhere, harmlessly
        self.assert_closes(prog)


if __name__ == "__main__":
    harness.main()
