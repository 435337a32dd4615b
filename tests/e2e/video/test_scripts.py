"""halvix-video end to end: page scripts in flight never stall the command stream.

The program lets only a bounded number of page scripts wait inside the web engine and reads
further commands only as they finish. Each test makes them finish the hard way (a page that
throws, is busy, navigates away, or whose web process dies) and then shows that every command
sent to a ready page still arrives, in order.
"""

import os
import signal
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import CLOSED, checksum  # noqa: E402
from hxtest.video import web_processes  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"


def volumes(values):
    return b"".join(b'{"cmd":"volume","v":%d}\n' % v for v in values)


def navigate(query):
    return b'{"cmd":"navigate","url":"%s"}\n' % (hxtest.PAGE_PREFIX + query).encode()


class ScriptsInFlight(hxtest.VideoCase):
    def setUp(self):
        self.session.site(PAGES)
        self.prog = self.open("page=unruly&k=start")
        self.assertEqual(self.page_text(self.prog), "ready ?page=unruly&k=start")

    def write_async(self, data):
        t = threading.Thread(target=self.prog.send_raw, args=(data,), daemon=True)
        t.start()
        return t

    def expect_all_arrive(self, values):
        writer = self.write_async(volumes(values) + b'{"cmd":"pause"}\n')
        self.assertEqual(self.prog.read_until(lambda l: '"n=' in l, timeout=300),
                         '{"t":"page","m":"n=%d s=%d"}' % (len(values), checksum(values)))
        writer.join(hxtest.TIMEOUT)

    def close_program(self):
        self.prog.send('{"cmd":"close"}')
        self.assertEqual(self.prog.rest()[-1:], [CLOSED])
        self.assertEqual(self.prog.wait(), 0)

    def test_a_page_that_throws_and_is_busy(self):
        # Half the scripts throw; three keep the page busy for a second each.
        values = [i % 100 for i in range(30000)]
        for at in (1000, 15000, 29000):
            values[at] = 100
        self.expect_all_arrive(values)
        self.close_program()

    def test_navigations_while_scripts_are_in_flight(self):
        # Scripts still in the engine when its page goes away are cut short; none may be lost
        # to the count of scripts in flight, or the stream would stop after a few navigations.
        flood = b"".join(volumes(range(i % 2, 3000, 2)) + navigate(f"page=unruly&k={i}") for i in range(20))
        writer = self.write_async(flood)
        self.prog.read_until(lambda l: "ready ?page=unruly&k=19" in l, timeout=300)
        writer.join(hxtest.TIMEOUT)
        self.expect_all_arrive([i % 100 for i in range(5000)])
        self.close_program()

    def test_the_web_process_ends_while_scripts_are_in_flight(self):
        writer = self.write_async(volumes([i % 100 for i in range(200000)]))
        time.sleep(1)  # well into the flood: the engine holds as many scripts as it may
        victims = web_processes(self.prog.pid)
        self.assertTrue(victims, "no web process found")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        writer.join(300)
        self.prog.send_raw(navigate("page=unruly&k=again"))
        self.prog.read_until(lambda l: "ready ?page=unruly&k=again" in l)
        self.expect_all_arrive([i % 100 for i in range(5000)])
        self.close_program()


if __name__ == "__main__":
    hxtest.main()
