"""halvix-video end to end: the self-test mode (the no-display case is in test_cli.py)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from test_cli import DIAG_VARS, diag_lines  # noqa: E402


class SelfTest(hxtest.VideoCase):
    CASES = [
        ("plain", ["--selftest"]),
        # Neither the address nor --debug plays a part in the self-test.
        ("with --debug and a refused address", ["--debug", "--url", "https://example.org/", "--selftest"]),
    ]

    def test_passes_without_output(self):
        for label, args in self.CASES:
            with self.subTest(label), self.start(*args) as prog:
                # Standard input stays open: the self-test must not wait for it.
                self.assertEqual(prog.wait(), 0, prog.stderr)
                self.assertEqual(prog.lines, [])
                self.assertEqual(prog.unterminated, b"")

    def test_page_that_cannot_call_back_fails_with_2(self):
        # The engine starts but its web process never gets to run the page's script; the
        # watchdog ends the run.
        stall = {"WEBKIT_INJECTED_BUNDLE_PATH": hxtest.helper("stall_bundle")}
        with self.start("--selftest", env=stall) as prog:
            self.assertEqual(prog.wait(), 2, prog.stderr)
            self.assertEqual(prog.lines, [])
            self.assertEqual(prog.unterminated, b"")

    def test_after_the_diagnostics_print(self):
        env = {DIAG_VARS[0]: "0", DIAG_VARS[1]: None, DIAG_VARS[2]: None}
        lines = diag_lines(dmabuf="0")
        with self.start("--diag", "--selftest", env=env) as prog:
            self.assertEqual(prog.wait(), 0, prog.stderr)
            self.assertEqual(prog.lines, [])
            # The toolkit may add warnings of its own after ours.
            self.assertEqual(prog.stderr.decode().splitlines()[:4], lines)


if __name__ == "__main__":
    hxtest.main()
