"""halvix-video end to end: command-line forms, exit statuses and the diagnostics print."""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
ALLOWED = hxtest.PAGE_PREFIX + "page=ready"
DIAG_VARS = ("WEBKIT_DISABLE_DMABUF_RENDERER", "GST_PLUGIN_FEATURE_RANK", "HALVIX_VIDEO_GL")
UNSET = {v: None for v in DIAG_VARS}


def diag_lines(dmabuf="(unset)", rank="(unset)", gl="(unset)"):
    """What --diag prints before any window exists; a window adds its `gl:` line after them."""
    return [f"WEBKIT_DISABLE_DMABUF_RENDERER={dmabuf}", f"GST_PLUGIN_FEATURE_RANK={rank}",
            "window default=960x540 min=480x270", f"HALVIX_VIDEO_GL={gl}"]


class Refused(hxtest.VideoCase):
    """Status 4 and not a byte of output, with a display there to show any window opened wrongly."""

    CASES = [
        ("no arguments", []),
        ("--url without a value", ["--url"]),
        ("empty address", ["--url", ""]),
        ("prefix without its question mark", ["--url", "https://halvix.com/app/video"]),
        ("plain http", ["--url", "http://halvix.com/app/video?id=1"]),
        ("scheme in capitals", ["--url", "HTTPS://halvix.com/app/video?id=1"]),
        ("host in capitals", ["--url", "https://HALVIX.com/app/video?id=1"]),
        ("leading space", ["--url", " " + ALLOWED]),
        ("explicit port", ["--url", "https://halvix.com:443/app/video?id=1"]),
        ("longer host", ["--url", "https://halvix.com.example/app/video?id=1"]),
        ("user part", ["--url", "https://user@halvix.com/app/video?id=1"]),
        ("percent-escaped slash", ["--url", "https://halvix.com/app%2Fvideo?id=1"]),
        ("prefix inside the query of another site", ["--url", "https://example.org/?" + ALLOWED]),
        ("second --url replaces the first", ["--url", ALLOWED, "--url", "https://example.org/"]),
        # Forms that are not options: the address after them is a plain word and is ignored.
        ("option in capitals", ["--URL", ALLOWED]),
        ("single dash", ["-url", ALLOWED]),
        ("value attached with =", ["--url=" + ALLOWED]),
        ("extra characters appended", ["--urlx", ALLOWED]),
        ("lone double dash", ["--", ALLOWED]),
        ("--embed swallows --url", ["--embed", "--url", ALLOWED]),
        ("--title swallows --url", ["--title", "--url", ALLOWED]),
        ("--debug does not take a value", ["--debug", ALLOWED]),
    ]

    def test_status_4_and_silence(self):
        for label, args in self.CASES:
            with self.subTest(label):
                res = self.session.run(*args)
                self.assertEqual((res.returncode, res.stdout, res.stderr), (4, b"", b""))


class NoDisplay(hxtest.VideoCase):
    """Without a display the web view cannot be created: status 3, nothing written."""

    CASES = [
        ("window mode", ["--url", ALLOWED], []),
        ("self-test", ["--selftest"], []),
        ("diagnostics, then window mode", ["--diag", "--url", ALLOWED], diag_lines()),
    ]

    def test_status_3(self):
        for label, args, stderr in self.CASES:
            with self.subTest(label):
                res = self.session.run(*args, display=False, env=UNSET)
                self.assertEqual(res.returncode, 3)
                self.assertEqual(res.stdout, b"")
                self.assertEqual(res.stderr.decode().splitlines(), stderr)


class Diagnostics(hxtest.VideoCase):
    ENVS = [
        ("both unset", UNSET, diag_lines()),
        ("one empty", {DIAG_VARS[0]: "", DIAG_VARS[1]: None, DIAG_VARS[2]: None}, diag_lines(dmabuf="")),
        ("all set, verbatim", {DIAG_VARS[0]: "1", DIAG_VARS[1]: 'fakeaudiosink:MAX, "x"=\\y', DIAG_VARS[2]: "Soft"},
         diag_lines(dmabuf="1", rank='fakeaudiosink:MAX, "x"=\\y', gl="Soft")),
    ]

    def test_print_alone(self):
        for label, env, lines in self.ENVS:
            for args in (["--diag"], ["--diag", "--url", ""]):
                with self.subTest(label, args=args):
                    res = self.session.run(*args, env=env)
                    self.assertEqual(res.returncode, 0)
                    self.assertEqual(res.stdout, b"")
                    self.assertEqual(res.stderr.decode(), "".join(l + "\n" for l in lines))

    def test_print_then_refused_address(self):
        env, lines = self.ENVS[2][1:]
        res = self.session.run("--url", "https://example.org/", "--diag", env=env)
        self.assertEqual((res.returncode, res.stdout), (4, b""))
        self.assertEqual(res.stderr.decode().splitlines(), lines)

    def test_print_then_window(self):
        self.session.site(PAGES)
        env, lines = self.ENVS[1][1:]
        with self.start("--diag", "--url", ALLOWED, env=env) as prog:
            self.expect_hello(prog)
            prog.window()
            prog.close_stdin()
            self.assertEqual(prog.wait(), 0)
            self.assertEqual(prog.lines[-1].decode(), hxtest.CLOSED)
            self.assertEqual(prog.stderr.decode().splitlines()[:4], lines)

    def test_drawing_choice(self):
        # The choice is written once the window exists; a forced one is taken as given, anything
        # else than "software" or "hardware" detects (here: no GL in GTK unless HALVIX_E2E_GL=on,
        # then Mesa's software renderer under Xvfb).
        self.session.site(PAGES)
        detected = "gl: software;" if os.environ.get("HALVIX_E2E_GL") == "on" else "gl: none;"
        cases = [
            ("forced software", "software", "gl: software; web content without GL (hardware acceleration never); "
                                            "GTK renderer GskCairoRenderer; because HALVIX_VIDEO_GL=software"),
            ("forced hardware", "hardware", "gl: hardware; web content as the engine decides;"),
            ("auto", "auto", detected),
            ("unknown value detects", "GPU", detected),
        ]
        for label, value, want in cases:
            with self.subTest(label), self.start("--diag", "--url", ALLOWED, env={**UNSET, "HALVIX_VIDEO_GL": value}) as prog:
                self.expect_hello(prog)
                self.page_message(prog)  # the page speaks
                prog.close_stdin()
                self.assertEqual(prog.wait(), 0)
                err = prog.stderr.decode().splitlines()
                self.assertEqual(err[:4], diag_lines(gl=value))
                chosen = [l for l in err if l.startswith("gl: ")]
                self.assertEqual(len(chosen), 1, err)
                self.assertTrue(chosen[0].startswith(want), chosen[0])


if __name__ == "__main__":
    hxtest.main()
