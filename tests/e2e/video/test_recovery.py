"""halvix-video end to end: the page's process ends (a crash, an out-of-memory kill) and the page
comes back.

The test kills the engine's web process, a descendant of the program, by its pid. The program
loads the page again, so the host reads the page's own lines again and its commands reach the
page; at most three times a minute, after which the window is left as it is, still closable.
"""

import os
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import procs  # noqa: E402
from hxtest.video import web_processes  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
QUERY = "page=recorder&id=7"
# How long the fourth end is watched for a reload that must not come. From the kill to the page's
# ready line took 0.47-0.79 s here (median 0.64 s, 9 kills, with a build running beside it).
QUIET = 5.0


class Recovery(hxtest.VideoCase):
    sanitizer_log = True

    def setUp(self):
        self.server = self.session.site(PAGES)
        self.server.clear_log()

    def open_page(self):
        prog = self.open(QUERY)
        self.assert_ready(prog)
        return prog

    def assert_ready(self, prog):
        self.assertEqual(self.page_message(prog), {"t": "ready", "url": hxtest.PAGE_PREFIX + QUERY})

    def page_loads(self):
        return sum(1 for r in self.server.requests() if r.target == "/app/video?" + QUERY)

    def kill_web_process(self, prog):
        pids = web_processes(prog.pid)
        self.assertEqual(len(pids), 1, procs.descendants(prog.pid))
        os.kill(pids[0], signal.SIGKILL)
        hxtest.wait_until(lambda: pids[0] not in web_processes(prog.pid), what=f"web process {pids[0]} ends")

    def test_killed_page_reloads_reports_and_takes_commands(self):
        prog = self.open_page()
        self.kill_web_process(prog)
        self.assert_ready(prog)
        self.assertEqual(self.page_loads(), 2)
        prog.send('{"cmd":"volume","v":40}')
        self.assertEqual(self.page_message(prog), {"t": "cmd", "args": ["volume", 40]})
        self.close(prog)

    def test_fourth_end_in_a_minute_leaves_the_window(self):
        prog = self.open_page()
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
        self.close(prog)


if __name__ == "__main__":
    hxtest.main()
