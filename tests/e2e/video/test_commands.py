"""halvix-video end to end: the host's command lines, as the page and the page server see them.

The recorder page reports each call of hxVideoCommand (and full-screen changes) back through
hxVideo, so the host reads on stdout what reached the page, in order. Every row of a table is
followed by a marker command; whatever arrives before the marker belongs to the row.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import CLOSED  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
MARKER_LEVEL = 73  # a volume no row of the tables produces
MARKER = json.dumps({"cmd": "volume", "v": MARKER_LEVEL})
MARKED = {"t": "cmd", "args": ["volume", MARKER_LEVEL]}


def recorder(query=""):
    return hxtest.PAGE_PREFIX + "page=recorder" + query


def padded(size, name="play"):
    """A valid command line of exactly `size` bytes, padded inside its JSON."""
    head, tail = '{"cmd":"%s","pad":"' % name, '"}'
    return head + "x" * (size - len(head) - len(tail)) + tail


def cmd(*args):
    return {"t": "cmd", "args": list(args)}


class RecorderCase(hxtest.VideoCase):
    sanitizer_log = True

    def setUp(self):
        self.server = self.session.site(PAGES)

    def open_recorder(self, query=""):
        prog = self.open("page=recorder" + query)
        self.assertEqual(self.page_message(prog), {"t": "ready", "url": recorder(query)})
        return prog

    def assert_rows(self, prog, rows):
        """Sends each row and a marker; what the page reports in between must be the row's."""
        for label, line, expected in rows:
            prog.send(line)
            prog.send(MARKER)
            got = [self.page_message(prog) for _ in range(len(expected) + 1)]
            self.assertEqual(got, [*expected, MARKED], label)


class PageCommands(RecorderCase):
    ROWS = [
        ("play", '{"cmd":"play"}', [cmd("play")]),
        ("pause", '{"cmd":"pause"}', [cmd("pause")]),
        ("volume 0", '{"cmd":"volume","v":0}', [cmd("volume", 0)]),
        ("volume 100", '{"cmd":"volume","v":100}', [cmd("volume", 100)]),
        ("volume 40", '{"cmd":"volume","v":40}', [cmd("volume", 40)]),
        ("volume -1", '{"cmd":"volume","v":-1}', []),
        ("volume 101", '{"cmd":"volume","v":101}', []),
        ("volume as a string", '{"cmd":"volume","v":"40"}', []),
        ("volume true", '{"cmd":"volume","v":true}', []),
        ("volume null", '{"cmd":"volume","v":null}', []),
        ("volume missing", '{"cmd":"volume"}', []),
        ("volume 4e1 reads 4", '{"cmd":"volume","v":4e1}', [cmd("volume", 4)]),
        ("volume 40.9 reads 40", '{"cmd":"volume","v":40.9}', [cmd("volume", 40)]),
        ("volume after a tab", '{"cmd":"volume","v":\t40}', [cmd("volume", 40)]),
        ("volume after a carriage return", '{"cmd":"volume","v":\r41}', [cmd("volume", 41)]),
        ("volume +5", '{"cmd":"volume","v":+5}', [cmd("volume", 5)]),
        ("volume -0 is 0", '{"cmd":"volume","v":-0}', [cmd("volume", 0)]),
        ("volume 2^63 saturates", '{"cmd":"volume","v":9223372036854775808}', []),
        ("volume 2^64+40 does not wrap to 40", '{"cmd":"volume","v":18446744073709551656}', []),
        ("volume -2^64+40 does not wrap", '{"cmd":"volume","v":-18446744073709551576}', []),
        ("spaces around keys and colons", '{ "cmd" : "volume" , "v" :  42 }', [cmd("volume", 42)]),
        ("longer key containing v", '{"cmd":"volume","vv":5,"v":43}', [cmd("volume", 43)]),
        # The first quoted "v" counts wherever it stands; the number follows the next colon.
        ('quoted "v" earlier, a string after the next colon',
         '{"cmd":"volume","note":"v","x":"y","v":40}', []),
        ('quoted "v" earlier, a number after the next colon',
         '{"cmd":"volume","note":"v","n":7,"v":40}', [cmd("volume", 7)]),
        ("unknown name", '{"cmd":"stop"}', []),
        ("empty name", '{"cmd":""}', []),
        ("name in capitals", '{"cmd":"PLAY"}', []),
        ("name with a capital", '{"cmd":"Play"}', []),
        ("name with a space", '{"cmd":"play "}', []),
        ("name with a leading space", '{"cmd":" play"}', []),
        ("tab before the name's string", '{"cmd":\t"play"}', []),
        ("name not a string", '{"cmd":["play"]}', []),
        ("name with a \\u escape", '{"cmd":"pl\\u0061y"}', [cmd("play")]),
        ("volume name with a \\u escape", '{"cmd":"v\\u006flume","v":44}', [cmd("volume", 44)]),
        ("first cmd member wins", '{"cmd":"pause","cmd":"play"}', [cmd("pause")]),
        ("no cmd member", '{"play":"play"}', []),
        ("empty line", "", []),
        ("not JSON", "play", []),
        ("carriage return before the line feed", '{"cmd":"play"}\r', [cmd("play")]),
        ("text after the object", '{"cmd":"play"} and more', [cmd("play")]),
        # Lines are handled by their length: a zero byte does not end them.
        ("zero byte before cmd", b'{"note":"\x00","cmd":"play"}', [cmd("play")]),
        ("bytes beyond ASCII", '{"note":"é\x7f","cmd":"pause"}'.encode(), [cmd("pause")]),
        ("1024-byte line carried out", padded(1024), [cmd("play")]),
        ("1025-byte line ignored", padded(1025), []),
        ("1025-byte line ending in a carriage return", padded(1024) + "\r", []),
        ("line of 64 KiB ignored", padded(65536, "pause"), []),
        ("focus: nothing shows", '{"cmd":"focus"}', []),
        ("exitfull outside full screen: nothing", '{"cmd":"exitfull"}', []),
    ]

    def test_each_command_and_refused_form_in_order(self):
        prog = self.open_recorder()
        self.assert_rows(prog, self.ROWS)
        self.close(prog)

    def test_exitfull_leaves_full_screen(self):
        prog = self.open_recorder("&fs=1")  # the page asks for full screen on play
        # Full-screen changes come after the command that caused them, possibly after a marker
        # sent behind it, so these two steps wait for their events without markers.
        prog.send('{"cmd":"play"}')
        self.assertEqual([self.page_message(prog) for _ in range(2)], [cmd("play"), {"t": "fs", "on": True}])
        prog.send('{"cmd":"exitfull"}')
        self.assertEqual([self.page_message(prog) for _ in range(2)],
                         [{"t": "exitFullscreen"}, {"t": "fs", "on": False}])
        self.assert_rows(prog, [("exitfull again: nothing", '{"cmd":"exitfull"}', [])])
        self.close(prog)


class Navigate(RecorderCase):
    def test_allowed_addresses_load_and_refused_ones_do_not(self):
        plain = self.session.plain_site(PAGES)
        prog = self.open_recorder("&n=start")
        self.server.clear_log()
        plain.clear_log()

        def nav(url):
            return json.dumps({"cmd": "navigate", "url": url})

        # Each of these would reach one of the two servers if it were loaded.
        refused = [
            ("missing url", '{"cmd":"navigate"}'),
            ("url not a string", '{"cmd":"navigate","url":["%s"]}' % recorder("&n=array")),
            ("url a number", '{"cmd":"navigate","url":443}'),
            ("empty url", nav("")),
            ("tab before the url's string", '{"cmd":"navigate","url":\t"%s"}' % recorder("&n=tab")),
            ("other host", nav("https://www.halvix.com/app/video?page=recorder&n=www")),
            ("look-alike host", nav("https://halvix.com.example.net/app/video?page=recorder&n=alike")),
            ("host in capitals", nav("https://HALVIX.com/app/video?page=recorder&n=caps")),
            ("explicit port", nav("https://halvix.com:443/app/video?page=recorder&n=port")),
            ("other path", nav("https://halvix.com/app/videos?page=recorder&n=path")),
            ("percent-escaped slash", nav("https://halvix.com/app%2Fvideo?page=recorder&n=pct")),
            ("http scheme", nav("http://halvix.com/app/video?page=recorder&n=http")),
            ("leading space", nav(" " + recorder("&n=space"))),
        ]
        self.assert_rows(prog, [(label, line, []) for label, line in refused])

        # Escaped slashes are decoded before the gate; a zero byte ends the address the web view gets.
        allowed = [
            ("escaped slashes", recorder("&n=esc").replace("/", "\\/"), recorder("&n=esc")),
            ("zero byte in the address", recorder("&n=zero") + "\\u0000&junk", recorder("&n=zero")),
        ]
        for label, written, loaded in allowed:
            prog.send('{"cmd":"navigate","url":"%s"}' % written)
            self.assertEqual(self.page_message(prog), {"t": "ready", "url": loaded}, label)
        # The new page takes commands.
        self.assert_rows(prog, [("play on the new page", '{"cmd":"play"}', [cmd("play")])])

        self.assertEqual([r.target for r in self.server.requests()],
                         ["/app/video?page=recorder&n=esc", "/app/video?page=recorder&n=zero"])
        self.assertEqual(plain.requests(), [])
        self.close(prog)


class EndOfInput(RecorderCase):
    def test_end_of_input_closes(self):
        for label, wait_ready in (("after the page is up", True), ("before the page has loaded", False)):
            with self.subTest(label):
                if wait_ready:
                    prog = self.open_recorder()
                else:
                    prog = self.start("--url", recorder())
                prog.close_stdin()
                lines = prog.rest()
                self.assertEqual(lines[-1:], [CLOSED])
                self.assertEqual(lines.count(CLOSED), 1)
                status = prog.wait()
                self.assertEqual(prog.sanitizer_reports(), "")
                self.assertEqual(status, 0)

    def test_close_then_more_lines(self):
        prog = self.open_recorder("&beacon=1")
        self.server.clear_log()
        prog.send_raw(b"".join(line.encode() + b"\n" for line in [
            '{"cmd":"close"}', '{"cmd":"play"}', MARKER,
            '{"cmd":"navigate","url":"%s"}' % recorder("&n=after"), '{"cmd":"close"}']))
        prog.close_stdin()
        self.expect_closed(prog)
        # Neither a command (its beacon) nor the navigation reached the server.
        self.assertEqual(self.server.requests(), [])

    def test_last_line_without_line_feed_is_carried_out_then_closes(self):
        # The command and the close are queued back to back, so the page's report can never come
        # back before the window is gone; the page's synchronous beacon shows the command ran.
        # Whether the engine runs a script sent to it in the last moments before the window is
        # destroyed is its own business, so a run without the beacon is tried again; a program
        # that dropped the last line never shows it.
        for attempt in range(5):
            prog = self.open_recorder("&beacon=1")
            self.server.clear_log()
            prog.send_raw(b'{"cmd":"volume","v":31}')
            prog.close_stdin()
            self.assertEqual(prog.proc.wait(hxtest.TIMEOUT), 0)
            try:
                beacon = self.server.wait_for_request("/app/beacon", timeout=5)
            except AssertionError:
                beacon = None
            self.expect_closed(prog)
            if beacon:
                self.assertEqual(json.loads(beacon.params["args"][0]), ["volume", 31])
                return
        self.fail("the last line's command never reached the page in 5 runs")


class LongLine(RecorderCase):
    def test_200_mib_line_is_not_kept_in_memory(self):
        prog = self.open_recorder()
        # The engine's resident memory settles after the first few commands: warm up first.
        for level in range(5):
            prog.send('{"cmd":"volume","v":%d}' % level)
            self.assertEqual(self.page_message(prog), cmd("volume", level))
        before = prog.memory()["VmHWM"]
        chunk = b"x" * (1 << 20)
        for _ in range(200):
            prog.send_raw(chunk)
        # All but what the pipe holds has been read by now; a program keeping the line would
        # already hold about 200 MiB more.
        during = prog.memory()["VmHWM"]
        prog.send_raw(b"\n")
        prog.send('{"cmd":"volume","v":55}')
        self.assertEqual(self.page_message(prog), cmd("volume", 55))
        after = prog.memory()["VmHWM"]
        print(f"VmHWM (KiB): before {before}, after the line {during} (+{during - before}), "
              f"after the next command {after} (+{after - before})", file=sys.stderr)
        self.assertLess(during - before, 16 * 1024)


if __name__ == "__main__":
    hxtest.main()
