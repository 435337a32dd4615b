"""halvix-video under a flood of host commands on the real page address.

One million command lines, valid and garbage mixed, are written as fast as the pipe takes them.
Every command that reaches the page's hxVideoCommand must arrive, in order (the page folds them
into a count and a checksum, reported on pause), the process's memory must stay flat while the
flood lasts, and close must then end it with a single closed line.
"""

import os
import random
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import CLOSED, checksum, procs  # noqa: E402

PAGES = Path(__file__).resolve().parent / "pages"
LINES = int(os.environ.get("HALVIX_STRESS_LINES", "1000000"))
DRAIN_TIMEOUT = 900  # seconds for the page to see the last command (slow under sanitizers)
SANITIZER = os.environ.get("HALVIX_SANITIZE", "")
# Growth of the program's resident memory allowed from the end of the warm-up to the end of the
# flood. Queuing every command without bound grows it by hundreds of MiB here.
FLAT_MIB = 48
PLAY = 1000  # what a play adds to the page's checksum


def vol(v):
    return b'{"cmd":"volume","v":%d}' % v


def padded(line, size):
    """A volume command padded (inside another member) to exactly `size` bytes."""
    head = line[:-1] + b',"pad":"'
    return head + b"p" * (size - len(head) - 2) + b'"}'


# Each kind, with its share per thousand lines: (weight, make(rng) -> (line, what the page sees)).
# Scripts the page runs are kept to a few percent: the web process evaluates about ten thousand a
# second here, and what it has not yet taken waits in the engine, not in our queue. Focus, the
# cheapest valid command (a task on the main thread and nothing else), is the bulk instead.
KINDS = [
    (15, lambda r: (vol(v := r.randint(0, 100)), v)),
    (3, lambda r: (b'{"v":%d,"cmd":"volume"}' % (v := r.randint(0, 100)), v)),
    (2, lambda r: (b'{"cmd": "volume", "v":\t%d}' % (v := r.randint(0, 100)), v)),
    (2, lambda r: (b'{"cmd":"volume","v":%d.9}' % (v := r.randint(0, 99)), v)),
    (4, lambda r: (b'{"cmd":"play"}', PLAY)),
    (1, lambda r: (b'{"cmd":"pl\\u0061y"}', PLAY)),
    (1, lambda r: (padded(vol(v := r.randint(0, 100)), 1024), v)),
    # valid, but nothing reaches hxVideoCommand
    (400, lambda r: (b'{"cmd":"focus"}', None)),
    (2, lambda r: (b'{"cmd":"exitfull"}', None)),
    (20, lambda r: (b'{"cmd":"navigate","url":"https://halvix.com.evil/app/video?"}', None)),
    # garbage
    (150, lambda r: (b'{"cmd":"volumes","v":5}', None)),
    (50, lambda r: (b'{"cmd":"Play"}', None)),
    (60, lambda r: (b'{"cmd":"volume","v":%d}' % r.choice([101, -1, 99999999999999999999, -7]), None)),
    (30, lambda r: (b'{"cmd":"volume","v":"40"}', None)),
    (170, lambda r: (r.choice([b'{"cmd":"volume","v":', b'{"cmd":"vol', b'not json', b'', b'}{', b'"']), None)),
    (80, lambda r: (r.choice([b'{"cmd":"volume\x01","v":5}', b'{"cmd":"play\x00"}', b'{"cmd":"volume","v":\x015}',
                              bytes(r.randrange(256) for _ in range(r.randint(1, 40))).replace(b"\n", b"")]), None)),
    (5, lambda r: (padded(vol(5), r.randint(1025, 4096)), None)),
    (5, lambda r: (b"\x00" * r.randint(1025, 4096), None)),
]


def flood(seed, count):
    """(the command lines, the values the page must see in order)."""
    rng = random.Random(seed)
    weights = [w for w, _ in KINDS]
    makers = [m for _, m in KINDS]
    lines, seen = [], []
    for make in rng.choices(makers, weights, k=count):
        line, value = make(rng)
        lines.append(line)
        if value is not None:
            seen.append(value)
    # A few lines of a megabyte, spread out.
    for i in range(1, 6):
        lines.insert(i * len(lines) // 6, b"x" * (1 << 20))
    return lines, seen


class Stress(hxtest.VideoCase):
    def test_million_mixed_lines(self):
        self.session.site(PAGES)
        lines, seen = flood(seed=7, count=LINES)
        want = f"n={len(seen)} s={checksum(seen)}"
        prog = self.open("page=stress")
        self.assertEqual(prog.read_json(), {"t": "page", "m": "ready"})

        chunks = []
        for i in range(0, len(lines), 5000):
            chunks.append(b"".join(line + b"\n" for line in lines[i:i + 5000]))
        written = [0]

        def feed():
            try:
                for c in chunks:
                    prog.proc.stdin.write(c)
                    written[0] += 1
                prog.send('{"cmd":"pause"}')
            except (BrokenPipeError, ValueError):
                pass

        samples = []  # (fraction of the flood written, RSS in KiB), until the page has seen all
        done = threading.Event()

        def sample():
            while not done.wait(0.1):
                samples.append((written[0] / len(chunks), procs.memory(prog.pid)["VmRSS"]))

        start = time.monotonic()
        threads = [threading.Thread(target=f, daemon=True) for f in (feed, sample)]
        for t in threads:
            t.start()
        try:
            report = prog.read_json(timeout=DRAIN_TIMEOUT)
        finally:
            done.set()
        threads[0].join(hxtest.TIMEOUT)
        self.assertEqual(report, {"t": "page", "m": want}, "commands lost, added or reordered")
        prog.send('{"cmd":"close"}')
        self.assertEqual(prog.rest(), [CLOSED])
        self.assertEqual(prog.wait(), 0)

        warm = [kib for frac, kib in samples if frac <= 0.1]
        rest = [kib for frac, kib in samples if frac > 0.1]
        mib = lambda kibs: f"{max(kibs) / 1024:.0f} MiB" if kibs else "no sample"
        print(f"stress: {len(lines)} lines, {len(seen)} reached the page, {time.monotonic() - start:.1f} s; "
              f"RSS {mib(warm)} after warm-up, peak {mib(rest)} "
              f"({len(samples)} samples, {len(warm)} in the warm-up)", file=sys.stderr)
        if SANITIZER:
            # ASan holds freed memory in quarantine and both runtimes add shadow memory as the
            # heap moves, so resident memory says nothing about our queue there.
            print(f"stress: memory bound not checked under the {SANITIZER} sanitizer", file=sys.stderr)
        else:
            # Without a sample on each side there is no growth to judge: that is a failure, not 0.
            self.assertTrue(warm and rest, f"memory not sampled during the warm-up and the rest of the flood "
                                           f"({len(warm)} and {len(rest)} samples)")
            growth_mib = (max(rest) - max(warm)) / 1024
            trace = " ".join(f"{f:.0%}:{kib // 1024}" for f, kib in samples[::max(1, len(samples) // 40)])
            self.assertLess(growth_mib, FLAT_MIB, f"memory grew during the flood (written: MiB) {trace}")


    def test_million_page_scripts(self):
        # Every line a script the page runs: the engine would queue them all without the bound
        # on scripts in flight (about 470 MiB more peak RSS here before it).
        self.session.site(PAGES)
        values = [i * 7 % 101 for i in range(LINES)]
        want = f"n={len(values)} s={checksum(values)}"
        prog = self.open("page=stress")
        self.assertEqual(prog.read_json(), {"t": "page", "m": "ready"})
        before = prog.memory()["VmHWM"]
        chunks = [b"".join(vol(v) + b"\n" for v in values[i:i + 20000]) for i in range(0, len(values), 20000)]

        def feed():
            try:
                for c in chunks:
                    prog.proc.stdin.write(c)
                prog.send('{"cmd":"pause"}')
            except (BrokenPipeError, ValueError):
                pass

        start = time.monotonic()
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        report = prog.read_json(timeout=DRAIN_TIMEOUT)
        elapsed = time.monotonic() - start
        growth_mib = (prog.memory()["VmHWM"] - before) / 1024
        writer.join(hxtest.TIMEOUT)
        self.assertEqual(report, {"t": "page", "m": want}, "commands lost, added or reordered")
        prog.send('{"cmd":"close"}')
        self.assertEqual(prog.rest(), [CLOSED])
        self.assertEqual(prog.wait(), 0)
        print(f"stress: {len(values)} page scripts in {elapsed:.1f} s ({len(values) / elapsed:,.0f}/s); "
              f"peak RSS {before / 1024:.0f} MiB before, +{growth_mib:.1f} MiB after", file=sys.stderr)
        if not SANITIZER:  # see above
            self.assertLess(growth_mib, 64, "peak RSS grew during the flood")


if __name__ == "__main__":
    hxtest.main()
