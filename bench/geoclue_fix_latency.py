"""Benchmark, run by hand (not a test): the time from hx_loc_fix to its callback, through the
shipped library and the example host, against the isolated GeoClue daemon of the rig.

  python3 bench/geoclue_fix_latency.py --build build [--runs 20]

Each run is a fresh daemon, so the first fix of a run includes GeoClue's query of the (fake,
loopback) geolocation service; the second fix of the same run finds the position known."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from hxtest import geoclue as rig, namespaces  # noqa: E402
from hxtest.apps import app_dir  # noqa: E402

BUNDLE = "com.halvix.desktop"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    os.environ["HALVIX_GEOCLUE_AGENT"] = os.path.join(build, "bin", "geoclue_agent")
    reason = namespaces.enter(requires=rig.REQUIRES)
    if reason:
        sys.exit(f"cannot run: {reason}")
    exe = app_dir(os.path.join(build, "bin", "hxgeo_example"),
                  {"NSLocationWhenInUseUsageDescription": "bench", "CFBundleIdentifier": BUNDLE})
    first, second = [], []
    for _ in range(args.runs):
        with rig.GeoclueRig(apps={BUNDLE: True}) as r:
            out = subprocess.run([str(exe), "--lib", os.path.join(build, "lib", "libhxgeo.so"),
                                  "--fixes", "2", "--linger", "0"], env=r.env, capture_output=True, text=True, timeout=60)
            ms = [float(l.rsplit("latency_ms=", 1)[1]) for l in out.stdout.splitlines() if l.startswith("fix ok=1")]
            if len(ms) != 2:
                sys.exit("unexpected output:\n" + out.stdout)
            first.append(ms[0])
            second.append(ms[1])
    shutil.rmtree(exe.parent, ignore_errors=True)
    for name, xs in (("first fix (service queried)", first), ("second fix (position known)", second)):
        xs.sort()
        print(f"{name}: median {statistics.median(xs):.1f} ms, min {xs[0]:.1f}, max {xs[-1]:.1f} (n={len(xs)})")


if __name__ == "__main__":
    main()
