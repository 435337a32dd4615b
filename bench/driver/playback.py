#!/usr/bin/env python3
"""Playback benchmark: a 10 s 1280x720 30 fps H.264/AAC clip played in halvix-video's window.

Runs inside the e2e tests' private namespaces (tests/support/hxtest): the page
(bench/driver/playback.html) is served at its real address on one private Xvfb, with a clip made
for the run (hxtest/clips.py).
The host's `play` starts the clip; when it ends the page reports getVideoPlaybackQuality()'s total
and dropped frames. Measured per run, from the `play` command to the page's end report:
  frames      total and dropped video frames
  CPU         user+system time of the program's whole process tree (the program, the web engine's
              web and network processes, their helpers) by process name, and of the X server
  wall        seconds from play to the end report (the clip is 10 s)
Runs alternate GTK's default renderer (GL; software GL under Xvfb) and GDK_DEBUG=gl-disable.
Reports only: no figure fails the run. Run it through `scripts/bench playback`.
"""

from __future__ import annotations

import argparse
import os
import platform
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from hxtest import PAGE_PREFIX, Session, VideoDriver  # noqa: E402
from hxtest import clips, gtk_gl, namespaces, procs  # noqa: E402

HERE = Path(__file__).resolve().parent
RENDERERS = [("default (GL)", gtk_gl.default()), ("gl-disable", gtk_gl.off())]
CLIP = dict(seconds=10, size=(1280, 720), fps=30)


def log(msg: str) -> None:
    print(f"bench: {msg}", file=sys.stderr, flush=True)


def tree_cpu(root: int) -> dict[str, float]:
    """CPU seconds so far of `root` and all its descendants, summed by process name."""
    table = procs.process_table()
    out: dict[str, float] = {}
    for pid in [root] + [pid for pid, _ in procs.descendants(root, table)]:
        if pid in table:
            _, name, cpu = table[pid]
            out[name] = out.get(name, 0.0) + cpu
    return out


def proc_cpu(pid: int) -> float:
    s = procs.process_table().get(pid)
    return s[2] if s else 0.0


class Player(VideoDriver):
    def __init__(self, session: Session):
        self.session = session

    def page_message(self, prog, timeout: float = 60.0) -> dict:
        msg = super().page_message(prog, timeout)
        if msg.get("t") == "fail":
            raise AssertionError(f"the page could not play the clip: {msg['what']}")
        return msg

    def until(self, prog, kind: str, timeout: float = 60.0) -> dict:
        while (msg := self.page_message(prog, timeout))["t"] != kind:
            pass
        return msg

    def one_run(self, env: dict, xvfb_pid: int | None) -> dict:
        with self.start("--url", PAGE_PREFIX + "bench=playback", env=env) as prog:
            self.expect_hello(prog, 60)
            self.until(prog, "ready")
            win = prog.window()
            self.until(prog, "canplay")  # the whole clip is buffered: playback, not the download, is measured
            cpu0, x0, t0 = tree_cpu(prog.pid), proc_cpu(xvfb_pid) if xvfb_pid else 0.0, time.monotonic()
            prog.send('{"cmd":"play"}')
            done = self.until(prog, "done", CLIP["seconds"] * 6)
            wall = time.monotonic() - t0
            cpu1, x1 = tree_cpu(prog.pid), proc_cpu(xvfb_pid) if xvfb_pid else 0.0
            by_name = {n: cpu1.get(n, 0.0) - cpu0.get(n, 0.0) for n in cpu1}
            return {"total": done["total"], "from": done["from"], "dropped": done["dropped"], "wall": wall,
                    "cpu": sum(by_name.values()), "by_name": by_name, "xvfb": x1 - x0,
                    "window": win.size(), "video": (done["width"], done["height"])}


def med(xs):
    return statistics.median(xs) if xs else float("nan")


def report(results: dict[str, list[dict]], runs: int, started: float, loads) -> str:
    now = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    out = [
        "# Playback benchmark",
        "",
        f"Produced by `scripts/bench playback` on {platform.node()} ({os.cpu_count()} CPUs, "
        f"{platform.release()}) at {now} ({time.time() - started:.0f} s). A {CLIP['seconds']} s "
        f"{CLIP['size'][0]}x{CLIP['size'][1]} {CLIP['fps']} fps H.264 (constrained baseline, "
        f"{int(CLIP['size'][0] * CLIP['size'][1] * CLIP['fps'] * 0.1 / 1000)} kbit/s) + AAC clip, played "
        "once per run in halvix-video's window (default size) on one private Xvfb, no sound card, "
        f"{runs} runs per renderer, alternating. Cells are the median over the runs, with the range. "
        "CPU is user+system time from the host's `play` to the page's report at the clip's end; "
        "100% is one core. Load average (1 min) before and after: "
        f"{loads[0]:.2f}, {loads[1]:.2f}.",
        "",
        "| renderer | frames total | dropped | dropped % | wall s | CPU s, process tree | CPU % of a core | X server CPU s |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for name, rs in results.items():
        if not rs:
            out.append(f"| {name} | (no run finished) | | | | | | |")
            continue

        def cell(key, fmt="{:.0f}"):
            xs = [r[key] for r in rs]
            return f"{fmt.format(med(xs))} ({fmt.format(min(xs))}–{fmt.format(max(xs))})"

        for r in rs:
            r["dropped_pct"] = 100.0 * r["dropped"] / r["total"] if r["total"] else float("nan")
            r["cpu_pct"] = 100.0 * r["cpu"] / r["wall"]
        out.append(f"| {name} | {cell('total')} | {cell('dropped')} | {cell('dropped_pct', '{:.1f}')} | "
                   f"{cell('wall', '{:.2f}')} | {cell('cpu', '{:.2f}')} | {cell('cpu_pct')} | "
                   f"{cell('xvfb', '{:.2f}')} |")
    out += ["", "CPU seconds by process (median over the runs):", "",
            "| renderer | " + " | ".join(["process", "CPU s"]) + " |", "|---|---|---|"]
    for name, rs in results.items():
        names = sorted({n for r in rs for n in r["by_name"]},
                       key=lambda n: -med([r["by_name"].get(n, 0.0) for r in rs]))
        for n in names:
            v = med([r["by_name"].get(n, 0.0) for r in rs])
            if v >= 0.01:
                out.append(f"| {name} | {n} | {v:.2f} |")
    if any(rs for rs in results.values()):
        r0 = next(rs[0] for rs in results.values() if rs)
        late = sum(r["from"] != "end" for rs in results.values() for r in rs)
        out += ["", f"Window {r0['window'][0]}x{r0['window'][1]}, video {r0['video'][0]}x{r0['video'][1]}. "
                f"Frame counts read at the clip's end, except in {late} of "
                f"{sum(len(rs) for rs in results.values())} runs where the engine reported zero "
                "there and the last figures seen during playback (at most 0.25 s before the end) "
                "were used."]
    return "\n".join(out) + "\n"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--video", required=True, help="halvix-video to run")
    ap.add_argument("--runs", type=int, default=3, help="runs per renderer")
    ap.add_argument("--renderers", default="default,gl-disable")
    ap.add_argument("--out", help="markdown file for the results (default: print only)")
    args = ap.parse_args()
    os.environ["HALVIX_VIDEO"] = os.path.abspath(args.video)

    reason = namespaces.enter()
    if reason:
        sys.exit(f"bench: {reason}")
    started = time.time()
    media = Path(tempfile.mkdtemp(prefix="halvix-playback-"))
    session = Session()
    try:
        log(f"making the clip: {CLIP}")
        clips.make(media, ["mp4"], **CLIP)
        server = session.site()
        server.add_page("/app/video", (HERE / "playback.html").read_bytes())
        server.add_dir("/media/", media / "mp4")
        xvfb_pid = session.display.server_pid
        player = Player(session)
        wanted = args.renderers.split(",")
        chosen = [(n, e) for n, e in RENDERERS if n.split(" ")[0] in wanted]
        results: dict[str, list[dict]] = {n: [] for n, _ in chosen}
        loads = [os.getloadavg()[0]]
        for i in range(args.runs):
            for name, env in chosen:
                r = player.one_run(env, xvfb_pid)
                results[name].append(r)
                log(f"run {i + 1}/{args.runs} {name}: {r['total']} frames, {r['dropped']} dropped, "
                    f"CPU {r['cpu']:.2f} s in {r['wall']:.2f} s, X server {r['xvfb']:.2f} s")
        loads.append(os.getloadavg()[0])
        text = report(results, args.runs, started, loads)
    finally:
        session.close()
        shutil.rmtree(media, ignore_errors=True)
    print(text)
    if args.out:
        Path(args.out).write_text(text)
        log(f"wrote {args.out}")


if __name__ == "__main__":
    main()
