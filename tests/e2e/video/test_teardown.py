"""halvix-video end to end: the window's end while work is still arriving from both sides.

Whatever ends the window (the host's close, end of input, the user's close, or several at once),
with commands still streaming in or page messages still on their way: exactly one closed line,
the last line of the run, and exit status 0. Run against a sanitizer build (HALVIX_VIDEO) these
also show that nothing touches the destroyed web view: every run asserts that the build reported
nothing. HALVIX_E2E_REPEAT repeats each race (default 1).
"""

import itertools
import os
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import CLOSED  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
REPEAT = int(os.environ.get("HALVIX_E2E_REPEAT", "1"))
# Only catches a hang; the time taken is printed, not asserted.
END_DEADLINE = 10.0

PAGE_COMMANDS = ['{"cmd":"volume","v":%d}' % v for v in range(0, 101, 10)] + [
    '{"cmd":"play"}', '{"cmd":"pause"}', '{"cmd":"focus"}', '{"cmd":"exitfull"}', '{"cmd":"stop"}']
WITH_NAVIGATION = PAGE_COMMANDS + [
    '{"cmd":"navigate","url":"%s"}' % (hxtest.PAGE_PREFIX + "page=recorder&n=again")]


class Stream:
    """Writes command lines to the program at full speed on a thread until its stdin is gone, or
    until finish() has it write its last bytes."""

    def __init__(self, prog, lines):
        self._block = "".join(line + "\n" for line in lines * 20).encode()
        self._prog = prog
        self._last = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            while not self._stop.is_set():
                self._prog.send_raw(self._block)
            self._last()
        except (BrokenPipeError, ValueError, OSError):
            pass  # the program (and everything holding its stdin) is gone

    def finish(self, last):
        """Right after the block being written, last() runs on the writer thread."""
        self._last = last
        self._stop.set()

    def join(self):
        self._thread.join(hxtest.TIMEOUT)
        if self._thread.is_alive():
            raise AssertionError("the command writer is still blocked after the program ended")


class Teardown(hxtest.VideoCase):
    sanitizer_log = True

    def setUp(self):
        self.server = self.session.site(PAGES)

    def open_ready(self, page):
        prog = self.open("page=" + page)
        self.assertEqual(self.page_message(prog)["t"], "ready")
        return prog

    def assert_one_closed_at_the_end(self, prog, label):
        rest = prog.rest()
        status = prog.wait()
        self.assertEqual(prog.sanitizer_reports(), "", label)
        lines = [line.decode(errors="replace") for line in prog.lines]
        self.assertEqual(lines.count(CLOSED), 1, label)
        self.assertEqual(rest[-1:], [CLOSED], f"{label}: the closed line is not the last")
        self.assertEqual(prog.unterminated, b"", label)
        self.assertEqual(status, 0, label)

    def test_user_closes_while_commands_stream_in(self):
        for label, lines in (("page commands", PAGE_COMMANDS), ("with navigations", WITH_NAVIGATION)):
            for run in range(REPEAT):
                with self.subTest(label, run=run):
                    prog = self.open_ready("recorder")
                    win = prog.window()
                    stream = Stream(prog, lines)
                    prog.read_until(lambda line: '\\"cmd\\"' in line)  # commands are arriving
                    win.close()
                    self.assert_one_closed_at_the_end(prog, label)
                    stream.join()

    def test_host_close_and_end_of_input_race_the_users_close(self):
        def close_command(prog):
            prog.send('{"cmd":"close"}')

        def close_command_and_end(prog):
            prog.send('{"cmd":"close"}')
            prog.close_stdin()

        ends = [
            ("close command", close_command),
            ("end of input", lambda prog: prog.close_stdin()),
            ("close command, then end of input", close_command_and_end),
        ]
        cases = [(label + (", commands streaming" if streaming else ""), host_end, streaming)
                 for label, host_end in ends for streaming in (False, True)]
        for (name, host_end, streaming), run in itertools.product(cases, range(REPEAT)):
            with self.subTest(name, run=run):
                prog = self.open_ready("recorder")
                win = prog.window()
                # The host's end and the user's close leave together.
                go = threading.Barrier(2, timeout=hxtest.TIMEOUT)
                user = threading.Thread(target=lambda: (go.wait(), win.close(missing_ok=True)))
                user.start()

                def host():
                    go.wait()
                    try:
                        host_end(prog)
                    except BrokenPipeError:
                        pass  # the user's close won by a length

                stream = None
                if streaming:
                    stream = Stream(prog, PAGE_COMMANDS)
                    prog.read_until(lambda line: '\\"cmd\\"' in line)
                    stream.finish(host)  # the writer ends it, right behind its commands
                else:
                    host()
                user.join(hxtest.TIMEOUT)
                self.assert_one_closed_at_the_end(prog, name)
                if stream:
                    stream.join()

    def test_page_keeps_posting_while_the_window_goes(self):
        cases = [
            ("close command", lambda prog, win: prog.send('{"cmd":"close"}')),
            ("end of input", lambda prog, win: prog.close_stdin()),
            ("user's close", lambda prog, win: win.close()),
        ]
        for label, end in cases:
            for run in range(REPEAT):
                with self.subTest(label, run=run):
                    prog = self.open_ready("flood")
                    win = prog.window()
                    prog.read_until(lambda line: "tick" in line)
                    end(prog, win)
                    self.assert_one_closed_at_the_end(prog, label)

    def test_host_end_overtakes_scripts_the_page_cannot_run(self):
        # The page stops running scripts (a script that never returns, an alert nobody answers),
        # then 8,000 volume commands fill the bound on scripts in flight and beyond: the host's end
        # written after them still ends the window at once.
        flood = b"".join(b'{"cmd":"volume","v":%d}\n' % (i % 101) for i in range(8000))
        ends = [("close", lambda prog: prog.send('{"cmd":"close"}')),
                ("end of input", lambda prog: prog.close_stdin())]
        for stall, (label, end) in itertools.product(("loop", "alert"), ends):
            name = f"{label}, page stalled by {stall}"
            with self.subTest(name):
                prog = self.open_ready("stuck&stall=" + stall)
                prog.send('{"cmd":"play"}')
                self.assertEqual(self.page_message(prog), {"t": "stalling"}, name)
                time.sleep(0.5)  # the page is stalled
                ended = []

                def host():
                    prog.send_raw(flood)
                    end(prog)
                    ended.append(time.monotonic())

                writer = threading.Thread(target=host, daemon=True)
                writer.start()
                writer.join(END_DEADLINE)
                self.assertTrue(ended, f"{name}: the program stopped reading; the host's end cannot be written")
                self.assertEqual(prog.read_until(lambda line: line == CLOSED, timeout=END_DEADLINE), CLOSED)
                closed_after = time.monotonic() - ended[0]
                status = prog.wait(END_DEADLINE)
                exit_after = time.monotonic() - ended[0]
                print(f"teardown: {name}: closed {closed_after * 1000:.0f} ms after the host's end, "
                      f"exit after {exit_after * 1000:.0f} ms", file=sys.stderr)
                self.assertEqual(prog.rest(), [], name)
                self.assertEqual(prog.sanitizer_reports(), "", name)
                self.assertEqual([line.decode() for line in prog.lines].count(CLOSED), 1, name)
                self.assertEqual(status, 0, name)


if __name__ == "__main__":
    hxtest.main()
