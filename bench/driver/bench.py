#!/usr/bin/env python3
"""Benchmarks halvix-video against the floor program on the same webview binary.

Runs inside the e2e tests' private namespaces (tests/support/hxtest), so both programs load the same page from its
real address (https://halvix.com/app/video?...) under one private Xvfb. Runs alternate, halvix-
video first (A B A B ...), and every figure is given with the floor's beside it and the ratio A/B
per pair. Run it through scripts/bench; see --help for the knobs.

Measured with GTK's default renderer (A choosing how to draw, and A forced to draw as the floor
does) and with GL off in GTK:
  startup     exec -> `hello` line, exec -> the page's first line, in every main and flood-only run
  round trip  1,000 sequential `volume` commands, each answered by the page through hxVideo
  throughput  the page posts 20,000 short messages at once; all must arrive, in order
  memory      the main process's VmHWM: normal use; after the 20,000-message flood; after a flood of
              1M volume commands (the page counts them, with a checksum), with its growth and rate;
              after one 200 MiB command line
  flood only  the 20,000-message flood in a process that did nothing before it, and its VmHWM
  playback    a 10 s 720p30 H.264 clip: CPU of the whole process tree from play to the end and
              the tree's PSS (main + web + network process) at the end, A and the floor, and the
              CPU of GStreamer's own player (gst-launch-1.0 playbin) on the same display and clip
and libhxgeo's hx_loc_status from another thread against a bare g_main_context_invoke round trip.
Every program kind keeps one HOME (and caches) across its runs, after one unmeasured run, as a
user's machine has after the first start; the page, the display and the clip are shared.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import deque
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import hxtest  # noqa: E402
from hxtest import Session, checksum, clips, gtk_gl, namespaces, procs  # noqa: E402
from hxtest.apps import app_dir  # noqa: E402

HERE = Path(__file__).resolve().parent
HELLO = hxtest.HELLO.encode()
CLOSED = hxtest.CLOSED.encode()
# (name, environment of both programs, heading). default-hardware has A draw as the floor does
# whatever the GL: under software GL its cells are the bridge's own cost, apart from the drawing
# choice; only the main and flood-only cells are run for it.
RENDERERS = [
    ("default", gtk_gl.default(), "GTK's GL as it is; A chooses how to draw"),
    ("default-hardware", {**gtk_gl.default(), "HALVIX_VIDEO_GL": "hardware"},
     "GTK's GL as it is; A draws as the floor does (HALVIX_VIDEO_GL=hardware)"),
    ("gl-disable", gtk_gl.off(), "GL off in GTK: " + " ".join(f"{k}={v}" for k, v in gtk_gl.off().items())),
]
MAIN_AND_FLOOD_ONLY = {"default-hardware"}
TIMEOUT = 60.0


def log(msg: str) -> None:
    print(f"bench: {msg}", file=sys.stderr, flush=True)


# How each kind of program is started and frames a page message: B may be another build of
# halvix-video (--b-is-video), to measure a change against the build before it, pair by pair.
SPEAKS = {"video": "video", "floor": "floor"}


class Child:
    """One run of a program on the bench page, driven from this thread alone.

    No reader thread (unlike hxtest's Program): every timestamp is taken right after the read
    that returned the line, so the sub-millisecond round trips are not blurred by thread
    hand-offs.
    """

    def __init__(self, session: Session, kind: str, exe: str, query: str, env: dict[str, str | None]):
        self.kind = kind
        url = hxtest.PAGE_PREFIX + query
        args = [exe, "--url", url] if SPEAKS[kind] == "video" else [exe, url]
        self._err = tempfile.TemporaryFile()
        child_env = session.child_env(True, {**env, **home_of(session, kind)})
        self.t0 = time.perf_counter()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._err,
                                     env=child_env, start_new_session=True, bufsize=0)
        self._out = self.proc.stdout.fileno()
        self._in = self.proc.stdin.fileno()
        self._buf = b""
        self._lines: deque[tuple[float, bytes]] = deque()

    def _fill(self, deadline: float) -> None:
        left = deadline - time.perf_counter()
        if left <= 0 or not select.select([self._out], [], [], left)[0]:
            raise AssertionError(f"{self.kind}: no line within the time-out; {self._stderr_tail()}")
        chunk = os.read(self._out, 1 << 20)
        t = time.perf_counter()
        if not chunk:
            raise AssertionError(f"{self.kind}: stdout ended (status {self.proc.poll()}); {self._stderr_tail()}")
        *complete, self._buf = (self._buf + chunk).split(b"\n")
        self._lines.extend((t, line) for line in complete)

    def line(self, timeout: float = TIMEOUT) -> tuple[float, bytes]:
        """(arrival time, line) of the next stdout line."""
        deadline = time.perf_counter() + timeout
        while not self._lines:
            self._fill(deadline)
        return self._lines.popleft()

    def message(self, line: bytes) -> str:
        """The page's message carried by a page line (the two programs frame it differently)."""
        obj = json.loads(line)
        if obj.get("t") != "page":
            raise AssertionError(f"{self.kind}: not a page line: {line[:200]!r}")
        return obj["m"] if SPEAKS[self.kind] == "video" else obj["a"][0]

    def send(self, data: bytes) -> None:
        view = memoryview(data)
        while view:
            view = view[os.write(self._in, view):]

    def vmhwm_kib(self) -> int:
        return procs.memory(self.proc.pid)["VmHWM"]

    def close(self) -> None:
        """close command, then the `closed` line and exit status 0; ends the engine's helpers."""
        try:
            self.send(b'{"cmd":"close"}\n')
            while (line := self.line()[1]) != CLOSED:
                pass
            rc = self.proc.wait(TIMEOUT)
            if rc != 0:
                raise AssertionError(f"{self.kind} exited with {rc}; {self._stderr_tail()}")
        finally:
            self.kill()

    def __enter__(self) -> "Child":
        return self

    def __exit__(self, exc_type, *_) -> None:
        """A measurement that fails ends its run; one that succeeds has closed it itself."""
        if exc_type is not None:
            self.kill()

    def kill(self) -> None:
        """Ends the run's whole process group and waits until it is gone, so the next run starts
        on a quiet machine."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(TIMEOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.02)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        self._err.close()

    def _stderr_tail(self) -> str:
        self._err.seek(0)
        return "stderr: " + self._err.read().decode(errors="replace")[-1500:]


_HOMES: dict[str, dict[str, str]] = {}


def home_of(session: Session, kind: str) -> dict[str, str]:
    """One HOME and XDG folders per program kind, kept across its runs (warm caches: Mesa's
    shaders, the engine's, halvix-video's compiled address rules), as on a user's machine."""
    if kind not in _HOMES:
        home = Path(tempfile.mkdtemp(prefix=f"home-{kind}-", dir=session.tmp))
        env = {}
        for var, sub in (("HOME", ""), ("XDG_CACHE_HOME", ".cache"), ("XDG_DATA_HOME", ".local/share"),
                         ("XDG_CONFIG_HOME", ".config"), ("XDG_RUNTIME_DIR", "run")):
            (home / sub).mkdir(parents=True, exist_ok=True, mode=0o700)
            env[var] = str(home / sub)
        _HOMES[kind] = env
    return _HOMES[kind]


def open_page(session: Session, kind: str, exe: str, query: str, env) -> tuple[Child, float, float]:
    """Starts a run; returns it with the times from exec to `hello` and to the page's first line."""
    c = Child(session, kind, exe, query, env)
    try:
        t_hello, line = c.line()
        if line != HELLO:
            raise AssertionError(f"{kind}: first line {line!r}")
        t_page, line = c.line()
        if c.message(line) != "ready":
            raise AssertionError(f"{kind}: first page line {line!r}")
    except BaseException:
        c.kill()
        raise
    return c, t_hello - c.t0, t_page - c.t0


def round_trips(c: Child, count: int) -> list[float]:
    out = []
    for i in range(count):
        v = i % 101
        want = f"v{v}"
        t = time.perf_counter()
        c.send(b'{"cmd":"volume","v":%d}\n' % v)
        t_line, line = c.line()
        if c.message(line) != want:
            raise AssertionError(f"{c.kind}: round trip {i}: {line!r}, wanted {want}")
        out.append(t_line - t)
    return out


def throughput(c: Child, count: int) -> float:
    """Messages per second from the play command to the last of `count` page lines."""
    t = time.perf_counter()
    c.send(b'{"cmd":"play"}\n')
    lines = [c.line() for _ in range(count)]
    elapsed = lines[-1][0] - t
    got = [c.message(line) for _, line in lines]
    if got != [f"m{i}" for i in range(count)]:
        missing = len(set(f"m{i}" for i in range(count)) - set(got))
        raise AssertionError(f"{c.kind}: messages lost or out of order ({missing} missing)")
    return count / elapsed


def feed(c: Child, chunks) -> threading.Thread:
    """Writes the chunks on a thread of their own (the pipe takes them as fast as it can)."""
    def run():
        try:
            for chunk in chunks:
                c.send(chunk)
        except OSError as e:
            log(f"{c.kind}: writing stopped: {e}")
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


def burst_run(session: Session, kind: str, exe: str, env, commands: int) -> tuple[int, float, int]:
    """The flood: VmHWM after `commands` volume commands (each a script the page runs) have all
    reached the page, in order; how long that took; and how much VmHWM grew from the page's
    first line to the end."""
    c, _, _ = open_page(session, kind, exe, "bench=1&mode=count", env)
    with c:
        ready_hwm = c.vmhwm_kib()
        values = [i % 101 for i in range(commands)]
        per = 20000
        chunks = (b"".join(b'{"cmd":"volume","v":%d}\n' % v for v in values[i:i + per])
                  for i in range(0, commands, per))
        t = time.perf_counter()
        writer = feed(c, [*chunks, b'{"cmd":"pause"}\n'])
        _, line = c.line(timeout=600)
        elapsed = time.perf_counter() - t
        writer.join(TIMEOUT)
        want = f"n={commands} s={checksum(values)}"
        if c.message(line) != want:
            raise AssertionError(f"{kind}: page counted {c.message(line)!r}, wanted {want!r}")
        hwm = c.vmhwm_kib()
        c.close()
        return hwm, elapsed, hwm - ready_hwm


def long_line_run(session: Session, kind: str, exe: str, env, mib: int) -> int:
    """VmHWM after one command line of `mib` MiB (dropped), proven by a volume answered after it."""
    c, _, _ = open_page(session, kind, exe, "bench=1&mode=echo", env)
    with c:
        block = b"x" * (1 << 20)
        writer = feed(c, [block] * mib + [b'\n{"cmd":"volume","v":7}\n'])
        _, line = c.line(timeout=300)
        writer.join(TIMEOUT)
        if c.message(line) != "v7":
            raise AssertionError(f"{kind}: after the long line: {line!r}")
        hwm = c.vmhwm_kib()
        c.close()
        return hwm


def main_run(session: Session, kind: str, exe: str, env, rtts: int, messages: int) -> dict:
    c, hello, page = open_page(session, kind, exe, f"bench=1&mode=echo&burst={messages}", env)
    with c:
        rt = round_trips(c, rtts)
        hwm = c.vmhwm_kib()
        rate = throughput(c, messages)
        hwm_flood = c.vmhwm_kib()
        c.close()
    return {"hello_ms": hello * 1e3, "page_ms": page * 1e3, "rtt_p50_ms": pct(rt, 50) * 1e3,
            "rtt_p99_ms": pct(rt, 99) * 1e3, "rtt_over_2ms": sum(x > 0.002 for x in rt),
            "msgs_per_s": rate, "vmhwm_mib": hwm / 1024, "vmhwm_flood_mib": hwm_flood / 1024}


def flood_run(session: Session, kind: str, exe: str, env, messages: int) -> dict:
    """The page's flood in a process that did nothing before it. Its start-up is measured as a main
    run's is, and counts with theirs."""
    c, hello, page = open_page(session, kind, exe, f"bench=1&mode=echo&burst={messages}", env)
    with c:
        rate = throughput(c, messages)
        hwm = c.vmhwm_kib()
        c.close()
    return {"hello_ms": hello * 1e3, "page_ms": page * 1e3, "msgs_per_s": rate,
            "vmhwm_flood_mib": hwm / 1024}


# ------------------------------------------------------------------------------------------------
# Playback

def pss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(pid: int) -> list[int]:
    return [pid] + [p for p, _ in procs.descendants(pid)]


def tree_cpu(pid: int) -> float:
    table = procs.process_table()
    return sum(table[p][2] for p in tree(pid) if p in table)


def playback_run(session: Session, kind: str, exe: str, env, seconds: float) -> dict:
    """Plays the clip once: CPU of the process tree from play to the page's end report, and the
    tree's PSS then (the engine's web and network processes are descendants of the program)."""
    c = Child(session, kind, exe, "bench=playback", env)
    with c:
        def until(t):
            while True:
                msg = json.loads(c.message(c.line(timeout=seconds * 6)[1]))
                if msg.get("t") == "fail":
                    raise AssertionError(f"{kind}: the page could not play the clip: {msg['what']}")
                if msg.get("t") == t:
                    return msg
        if c.line()[1] != HELLO:
            raise AssertionError(f"{kind}: no hello")
        until("canplay")
        cpu0 = tree_cpu(c.proc.pid)
        c.send(b'{"cmd":"play"}\n')
        done = until("done")
        cpu = tree_cpu(c.proc.pid) - cpu0
        pss = sum(pss_kib(p) for p in tree(c.proc.pid))
        c.close()
    return {"cpu_s": cpu, "pss_mib": pss / 1024, "frames": done["total"], "dropped": done["dropped"]}


def native_run(session: Session, clip: Path, renderer: str, env) -> dict:
    """GStreamer's own player on the same display and clip: CPU of its whole run (start-up
    included, ~0.1 s). GL off: ximagesink; GL default: the sink GStreamer picks (glimagesink, on
    Mesa's software GL here, when gstreamer1.0-gl is installed)."""
    sink = ["video-sink=ximagesink"] if renderer == "gl-disable" else []
    child_env = session.child_env(True, env)
    t = time.perf_counter()
    # No sound card here: the window's audio fails quietly and the clip plays on; the player's
    # default sink would end it with an error, so its audio goes to a clocked fakesink.
    proc = subprocess.Popen(["gst-launch-1.0", "-q", "playbin", f"uri=file://{clip}", *sink,
                             "audio-sink=fakesink sync=true"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=(err := tempfile.TemporaryFile()),
                            env=child_env, start_new_session=True)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - t
    if proc.returncode != 0:
        err.seek(0)
        raise AssertionError(f"gst-launch-1.0 playbin ended with {proc.returncode}: "
                             f"{err.read().decode(errors='replace')[:600]} (clip {clip})")
    return {"cpu_s": usage.ru_utime + usage.ru_stime, "wall_s": wall}


def pct(values, p: float) -> float:
    v = sorted(values)
    return v[min(len(v) - 1, round(p / 100 * (len(v) - 1)))]


def pairs(label: str, n: int, fn) -> list[tuple]:
    """n pairs (A, B) of fn(kind), A = halvix-video first, then the floor."""
    out = []
    for i in range(n):
        a = fn("video")
        b = fn("floor")
        out.append((a, b))
        log(f"{label} pair {i + 1}/{n}: video {fmt_brief(a)} | floor {fmt_brief(b)}")
    return out


def bootstrap_ci(ratios: list[float], rounds: int = 2000) -> tuple[float, float]:
    """95% bootstrap interval of the median of the per-pair ratios (fixed seed: reproducible)."""
    rng = random.Random(1)
    n = len(ratios)
    meds = sorted(statistics.median(rng.choice(ratios) for _ in range(n)) for _ in range(rounds))
    return meds[int(0.025 * rounds)], meds[int(0.975 * rounds) - 1]


def fmt_brief(r) -> str:
    if isinstance(r, dict):
        return " ".join(f"{k}={v:.3g}" for k, v in r.items())
    if isinstance(r, tuple):
        return " ".join(f"{x:.4g}" for x in r)
    return f"{r:.4g}"


def hxgeo_bench(exe: str, lib: str, calls: int) -> dict:
    """hx_loc_status across threads, with only the when-in-use key declared (the guard's longer
    path: the first key is looked for in vain), and with no bus: the shipped GeoClue manager
    answers from what it knows and never blocks."""
    with tempfile.TemporaryDirectory(prefix="hxgeo-bench-") as tmp:
        host = app_dir(exe, {"NSLocationWhenInUseUsageDescription": "Shows where you are."}, folder=tmp,
                       name="hxgeo_status_bench")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={tmp}/no-bus")
        out = subprocess.run([str(host), lib, str(calls)], capture_output=True, text=True, timeout=300,
                             env=env, check=True, stdin=subprocess.DEVNULL)
        return json.loads(out.stdout)


# ------------------------------------------------------------------------------------------------
# Report

def med(xs) -> float:
    return statistics.median(xs)


def row(name: str, pairs_: list[tuple[float, float]], unit: str, target: str, verdict=None) -> str:
    """One table row. verdict(A median, B median, median ratio) -> (met, note) for targeted rows."""
    if not pairs_:  # a cell asked for with 0 pairs, to run the others alone
        return f"| {name} | not run | not run | — | — | — | {target} | — | |"
    a = [p[0] for p in pairs_]
    b = [p[1] for p in pairs_]
    ratios = [x / y if y else float("nan") for x, y in pairs_]
    per_pair = " ".join(f"{r:.3f}" for r in ratios)
    shown = "—"
    if verdict:
        met, note = verdict(med(a), med(b), med(ratios))
        shown = ("met" if met else "**missed**") + (f": {note}" if note else "")
    lo, hi = bootstrap_ci(ratios)
    return (f"| {name} | {med(a):.4g} {unit} | {med(b):.4g} {unit} | {med(ratios):.3f} "
            f"| {lo:.3f}–{hi:.3f} | {min(ratios):.3f}–{max(ratios):.3f} | {target} | {shown} | {per_pair} |")


def column(runs, key: str) -> list[tuple[float, float]]:
    """One figure of every pair of runs, as (A, B)."""
    return [(a[key], b[key]) for a, b in runs]


def at_most(limit):
    return lambda a, b, r: (r <= limit, "")


def at_least(limit):
    return lambda a, b, r: (r >= limit, "")


def p99_under(ms):
    # When the floor misses the bound as well, the stack below us is the limit, not our code.
    return lambda a, b, r: (a < ms, "" if a < ms else f"the floor's own p99 is {b:.3g} ms"
                            + (" too" if b >= ms else ""))


def report(results: dict, args) -> str:
    out = []
    w = out.append
    w("# Benchmarks")
    w("")
    who = (f"A = {args.video}, B = {args.floor} (another build of halvix-video: the floor columns "
           "and targets are this build's)" if args.b_is_video else
           "A = halvix-video, B = the floor (bench/floor/floor.c: the same webview binary used the "
           "thinnest way)")
    w(f"Produced by `scripts/bench` on {results['machine']} at {results['when']} "
      f"({results['seconds']:.0f} s). {who}. Runs alternate A B A B on one private Xvfb, both on "
      "the same page served at https://halvix.com/app/video? by the e2e tests' server. Each cell is the "
      "median over the pairs; the ratio column is the median of the per-pair ratios A/B, then "
      "its 95% bootstrap interval, their range, then every pair's ratio in run order. Each program "
      "kind keeps one HOME across its runs (warm caches, after one unmeasured run). Load average (1 min) before and after: "
      f"{results['load'][0]:.2f}, {results['load'][1]:.2f}: other work on the machine shifts the "
      "absolute figures; the interleaved pairs keep the ratios fair.")
    w("")
    for name, r in results["renderers"].items():
        w(f"## Renderer: {name} ({next(h for n, _, h in RENDERERS if n == name)})")
        w("")
        w("| figure | halvix-video (A) | floor (B) | A/B median | 95% CI | A/B range | target | verdict | A/B per pair |")
        w("|---|---|---|---|---|---|---|---|---|")
        m = r["main"]
        # Start-up from every run that starts a program the same way: the main runs and the
        # flood-only ones (a few per cent needs more pairs than the main runs alone give).
        started = m + r["flood"]
        w(row(f"exec → `hello` ({len(started)} pairs: main and flood-only runs)", column(started, "hello_ms"),
              "ms", "A/B ≤ 1.02", at_most(1.02)))
        w(row("exec → first `page` line", column(started, "page_ms"), "ms", "A/B ≤ 1.05", at_most(1.05)))
        w(row(f"page → host, {args.messages} messages after {args.rtts} round trips, all arrived",
              column(m, "msgs_per_s"), "msg/s", "A/B ≥ 0.95", at_least(0.95)))
        w(row(f"round trip p50 ({args.rtts} sequential)", column(m, "rtt_p50_ms"), "ms", "A/B ≤ 1.10",
              at_most(1.10)))
        w(row("round trip p99", column(m, "rtt_p99_ms"), "ms", "A/B ≤ 1.05", at_most(1.05)))
        slow_a = sum(a["rtt_p99_ms"] >= 2 for a, _ in m)
        slow_b = sum(b["rtt_p99_ms"] >= 2 for _, b in m)
        w(f"|   runs with p99 ≥ 2 ms | {slow_a} of {len(m)} | {slow_b} of {len(m)} | | | | | | |")
        w(row("  round trips over 2 ms", column(m, "rtt_over_2ms"), "", "—"))
        w(row("VmHWM, normal use", column(m, "vmhwm_mib"), "MiB", "A/B ≤ 1.05", at_most(1.05)))
        w(row(f"VmHWM after the {args.messages}-message flood", column(m, "vmhwm_flood_mib"), "MiB",
              "A/B ≤ 1.01", at_most(1.01)))
        f = r["flood"]
        w(row(f"page → host, flood-only processes ({len(f)} pairs)", column(f, "msgs_per_s"), "msg/s",
              "A/B ≥ 0.95", at_least(0.95)))
        w(row("  VmHWM after it", column(f, "vmhwm_flood_mib"), "MiB", "A/B ≤ 1.01", at_most(1.01)))
        w(row(f"VmHWM, {args.burst:,} volume commands ({len(r['burst'])} pairs)",
              [(a[0] / 1024, b[0] / 1024) for a, b in r["burst"]], "MiB", "A/B ≤ 1.05", at_most(1.05)))
        w(row("  VmHWM growth during the burst", [(a[2] / 1024, b[2] / 1024) for a, b in r["burst"]], "MiB",
              "A < 64 MiB", lambda a, b, ratio: (a < 64, "")))
        w(row("  burst rate, commands reaching the page", [(args.burst / a[1], args.burst / b[1]) for a, b in r["burst"]],
              "cmd/s", "—"))
        w(row("  time for the burst to reach the page", [(a[1], b[1]) for a, b in r["burst"]], "s", "—"))
        w(row(f"VmHWM, one {args.line_mib} MiB line ({len(r['line'])} pairs)",
              [(a / 1024, b / 1024) for a, b in r["line"]], "MiB", "A/B ≤ 1.05", at_most(1.05)))
        w("")
    if results.get("playback"):
        w("## Playback: a 10 s 1280x720 30 fps H.264 + AAC clip")
        w("")
        w("From the host's `play` to the page's report at the clip's end: user+system CPU of the whole "
          "process tree, and the tree's PSS (program, web process, network process) then. Native: "
          "`gst-launch-1.0 playbin` on the same Xvfb and clip file, CPU of its whole run. A's drawing "
          "choice is its default (HALVIX_VIDEO_GL unset).")
        w("")
        w("| renderer | figure | halvix-video (A) | floor (B) | A/B median | 95% CI | A/B range | native player (C) | A/C median | A/C range |")
        w("|---|---|---|---|---|---|---|---|---|---|")
        for name, p in results["playback"].items():
            ab = p["pairs"]
            n = len(ab)
            for key, label, unit in (("cpu_s", "CPU, process tree", "s"), ("pss_mib", "PSS, process tree", "MiB")):
                ratios = [a[key] / b[key] for a, b in ab]
                lo, hi = bootstrap_ci(ratios)
                line = (f"| {name} | {label} ({n} runs each) | {med([a[key] for a, _ in ab]):.4g} {unit} "
                        f"| {med([b[key] for _, b in ab]):.4g} {unit} | {med(ratios):.3f} | {lo:.3f}–{hi:.3f} "
                        f"| {min(ratios):.3f}–{max(ratios):.3f} ")
                if key == "cpu_s":
                    ac = [a[key] / c[key] for (a, _), c in zip(ab, p["native"])]
                    line += (f"| {med([c[key] for c in p['native']]):.4g} s | {med(ac):.2f} "
                             f"| {min(ac):.2f}–{max(ac):.2f} |")
                else:
                    line += "| — | | |"
                w(line)
            frames = [a["frames"] for a, _ in ab] + [b["frames"] for _, b in ab]
            dropped = [a["dropped"] for a, _ in ab] + [b["dropped"] for _, b in ab]
            w(f"| {name} | frames counted / dropped (A and B) | {min(frames)}–{max(frames)} / {min(dropped)}–{max(dropped)} | | | | | | | |")
        w("")
    g = results["hxgeo"]
    s, b = g["hx_loc_status"], g["g_main_context_invoke"]
    w("## libhxgeo: `hx_loc_status` from another thread")
    w("")
    w(f"{g['calls']} calls each, alternating blocks on one worker thread while the main thread runs a "
      f"GLib main loop; the shipped library (GeoClue manager, no bus here: status {g['status']}), "
      "only NSLocationWhenInUseUsageDescription declared in the Info.plist beside the host.")
    w("")
    w("| figure | hx_loc_status | bare g_main_context_invoke round trip | ratio | target | verdict |")
    w("|---|---|---|---|---|---|")
    for k in ("p50_us", "p99_us"):
        ratio = s[k] / b[k]
        w(f"| {k[:3]} | {s[k]:.1f} µs | {b[k]:.1f} µs | {ratio:.2f} | ≤ 2 | {'met' if ratio <= 2 else '**missed**'} |")
    w("")
    return "\n".join(out)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--video", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--b-is-video", action="store_true",
                    help="--floor names another halvix-video build (or a script that runs one): "
                         "A/B compares two builds, e.g. a change against the commit before it")
    ap.add_argument("--hxgeo-bench", required=True)
    ap.add_argument("--hxgeo-lib", required=True)
    ap.add_argument("--out", required=True, help="markdown file for the results table")
    ap.add_argument("--pairs", type=int, default=30,
                    help="pairs of the main runs (startup etc.): 10 left the throughput and p99 "
                         "verdicts to noise")
    ap.add_argument("--burst-pairs", type=int, default=1, help="a 1M burst takes over a minute a run")
    ap.add_argument("--line-pairs", type=int, default=3)
    ap.add_argument("--rtts", type=int, default=1000)
    ap.add_argument("--messages", type=int, default=20000)
    ap.add_argument("--burst", type=int, default=1_000_000)
    ap.add_argument("--line-mib", type=int, default=200)
    ap.add_argument("--geo-calls", type=int, default=20000)
    ap.add_argument("--renderers", default=",".join(n for n, _, _ in RENDERERS))
    ap.add_argument("--flood-pairs", type=int, default=30,
                    help="pairs of flood-only processes: 10 cannot resolve a few per cent here")
    ap.add_argument("--playback-runs", type=int, default=3, help="playback runs of A, B and the native player "
                    "per renderer (0: none)")
    args = ap.parse_args()
    if args.b_is_video:
        SPEAKS["floor"] = "video"

    reason = namespaces.enter()
    if reason:
        sys.exit(f"bench: {reason}")
    session = Session()
    start = time.monotonic()
    load_before = os.getloadavg()[0]
    try:
        server = session.site()
        server.add_page("/app/video", (HERE / "bench.html").read_text())
        server.add_page("/app/video?bench=playback", (HERE / "playback.html").read_text())
        if args.playback_runs:
            media = session.tmp / "media"
            log("making the clip")
            clips.make(media, ["mp4"], seconds=10, size=(1280, 720), fps=30)
            server.add_dir("/media/", media / "mp4")
        session.display  # started before the first run's clock
        results = {"renderers": {}, "playback": {}}
        for name, env, _ in RENDERERS:
            if name not in args.renderers.split(","):
                continue
            only = name in MAIN_AND_FLOOD_ONLY
            log(f"renderer {name}")
            exe = {"video": args.video, "floor": args.floor}
            for k in exe:  # warms each kind's HOME: caches as after a first start
                main_run(session, k, exe[k], env, 10, 100)
            r = {
                "main": pairs(f"{name} main", args.pairs,
                              lambda k: main_run(session, k, exe[k], env, args.rtts, args.messages)),
                "flood": pairs(f"{name} flood only", args.flood_pairs,
                               lambda k: flood_run(session, k, exe[k], env, args.messages)),
                "burst": pairs(f"{name} burst", 0 if only else args.burst_pairs,
                               lambda k: burst_run(session, k, exe[k], env, args.burst)),
                "line": pairs(f"{name} long line", 0 if only else args.line_pairs,
                              lambda k: long_line_run(session, k, exe[k], env, args.line_mib)),
            }
            results["renderers"][name] = r
            if args.playback_runs and not only:
                clip = media / clips.entry("mp4")
                p = {"pairs": pairs(f"{name} playback", args.playback_runs,
                                    lambda k: playback_run(session, k, exe[k], env, 10)),
                     "native": []}
                for i in range(args.playback_runs):
                    p["native"].append(native_run(session, clip, name, env))
                    log(f"{name} native {i + 1}/{args.playback_runs}: {fmt_brief(p['native'][-1])}")
                results["playback"][name] = p
        log("libhxgeo status")
        results["hxgeo"] = hxgeo_bench(args.hxgeo_bench, args.hxgeo_lib, args.geo_calls)
    finally:
        session.close()
    results["seconds"] = time.monotonic() - start
    results["load"] = (load_before, os.getloadavg()[0])
    results["when"] = time.strftime("%Y-%m-%d %H:%M %Z")
    results["machine"] = f"{os.uname().nodename} ({os.cpu_count()} CPUs, {os.uname().release})"
    text = report(results, args)
    Path(args.out).write_text(text)
    Path(args.out).with_suffix(".json").write_text(json.dumps(results, indent=1))
    print(text)


if __name__ == "__main__":
    main()
