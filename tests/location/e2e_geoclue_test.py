"""The shipped libhxgeo against a real, isolated GeoClue daemon (tests/support/hxtest/geoclue.py),
loaded by the example host (location/example/hxgeo_example.c) as an application would, and by a
host driven line by line (geoclue_driver.c) while the decision changes.

Environment (set by CTest): HALVIX_HXGEO (the library), HALVIX_HXGEO_EXAMPLE, HALVIX_GEOCLUE_DRIVER,
HALVIX_GEOCLUE_AGENT."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import hxtest  # noqa: E402
from hxtest import geoclue as rig, procs  # noqa: E402
from hxtest.apps import app_dir as make_app_dir  # noqa: E402

BUNDLE = "com.halvix.desktop"
EXE = "hxgeo_example"
READ_S = 30  # every read of the host's output


def app_dir(test, program, bundle=BUNDLE):
    """A directory of the host's own: the program, beside an Info.plist declaring the usage string
    (and the bundle identifier, if any). Returns the program's path there."""
    info = {"NSLocationWhenInUseUsageDescription": "Shows your city on the map."}
    if bundle:
        info["CFBundleIdentifier"] = bundle
    exe = make_app_dir(program, info)
    test.addCleanup(shutil.rmtree, exe.parent, True)
    return str(exe)


def parse(line):
    head, *rest = line.split()
    return head, dict(kv.split("=", 1) for kv in rest if "=" in kv)


class ExampleHostTest(rig.RigTestCase):
    def host(self, env, bundle=BUNDLE, timeout_ms=20000, fixes=1):
        """Runs the example host from a directory of its own, beside its Info.plist, to the end."""
        exe = app_dir(self, procs.built("HALVIX_HXGEO_EXAMPLE"), bundle)
        p = subprocess.Popen([exe, "--lib", procs.built("HALVIX_HXGEO"), "--timeout", str(timeout_ms), "--fixes", str(fixes)],
                             env=env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.stdout.close)
        lines = procs.Lines(p.stdout)
        out = {"fix": []}
        out["status0"] = int(lines.expect("status", READ_S).split()[1])
        out["request"] = parse(lines.expect("request", READ_S))[1]
        for _ in range(fixes):
            out["fix"].append(parse(lines.expect("fix", READ_S))[1])
            out["status"] = int(lines.expect("status", READ_S).split()[1])
        out["calls"] = parse(lines.expect("calls", READ_S))[1]
        self.assertEqual(p.wait(timeout=READ_S), 0)
        for fix in out["fix"]:
            self.assertEqual(fix["main"], "1", "fix callback off the main thread")
            sys.stderr.write(f"  fix latency: {fix['latency_ms']} ms (ok={fix['ok']})\n")
        self.assertEqual(out["request"]["main"], "1", "request callback off the main thread")
        self.assertEqual(out["calls"], {"request": "1", "fix": str(fixes)}, "each callback exactly once")
        return out

    def test_granted_then_fixes_at_the_service_position(self):
        r = self.start_rig(apps={BUNDLE: True})
        out = self.host(r.env, fixes=2)
        self.assertEqual(out["status0"], 0, "not determined before asking")
        self.assertEqual(out["request"]["status"], "3")
        for fix in out["fix"]:
            self.assertEqual(fix["ok"], "1")
            self.assertEqual(fix["status"], "3")
            self.assertAlmostEqual(float(fix["lat"]), rig.LAT, places=4)
            self.assertAlmostEqual(float(fix["lng"]), rig.LNG, places=4)
            self.assertGreaterEqual(int(fix["age_ms"]), 0)
            self.assertLess(int(fix["age_ms"]), 60_000, "GeoClue's timestamp of this run's position")
        self.assertEqual(out["status"], 3)

    def test_disallowed_by_configuration(self):
        cases = [
            # label, CFBundleIdentifier in Info.plist, the desktop id GeoClue's configuration refuses
            ("by bundle identifier", BUNDLE, BUNDLE),
            ("by executable name when there is no bundle identifier", None, EXE),
        ]
        for label, bundle, refused in cases:
            with self.subTest(label), rig.GeoclueRig(apps={refused: False}) as r:
                out = self.host(r.env, bundle=bundle)
                self.assertEqual(out["request"]["status"], "2")
                self.assertEqual(out["fix"][0]["ok"], "0")
                self.assertEqual(out["fix"][0]["status"], "2")
                self.assertEqual(out["status"], 2)

    def test_location_unavailable(self):
        # A fix time-out far beyond the read time-out: these fixes must be answered at once.
        cases = [
            # label, rig options (None: no bus at all)
            ("switched off by the agent", {"apps": {BUNDLE: True}, "agent_level": 0}),
            ("GeoClue not on the bus", {"geoclue": False}),
            ("no bus", None),
        ]
        for label, opts in cases:
            with self.subTest(label), rig.client_env(opts) as env:
                out = self.host(env, timeout_ms=600_000)
                self.assertEqual(out["request"]["status"], "2")
                self.assertEqual(out["fix"][0]["ok"], "0")
                self.assertEqual(out["fix"][0]["status"], "2")
                self.assertEqual(out["status"], 2)

    def test_service_not_answering_ends_at_the_callers_time_out(self):
        r = self.start_rig(apps={BUNDLE: True}, answer=False)
        out = self.host(r.env, timeout_ms=1500)
        self.assertEqual(out["request"]["status"], "3")
        fix = out["fix"][0]
        self.assertEqual((fix["ok"], fix["age_ms"], fix["status"]), ("0", "0", "3"))
        self.assertEqual((float(fix["lat"]), float(fix["lng"])), (0.0, 0.0))
        self.assertGreaterEqual(float(fix["latency_ms"]), 1500, "answered before its time-out")
        self.assertGreater(len(r.service.requests()), 0, "GeoClue did ask the service")


class Driver:
    """The driver host in a directory of its own, one command line at a time."""

    def __init__(self, test, env):
        exe = app_dir(test, procs.built("HALVIX_GEOCLUE_DRIVER"))
        self.p = subprocess.Popen([exe, procs.built("HALVIX_HXGEO")], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.lines = procs.Lines(self.p.stdout)
        test.addCleanup(self.close)

    def send(self, cmd):
        self.p.stdin.write(cmd + "\n")
        self.p.stdin.flush()

    def expect(self, prefix, timeout=READ_S):
        return parse(self.lines.expect(prefix, timeout))[1]

    def request(self, timeout=READ_S):
        self.send("request")
        out = self.expect("request", timeout)
        assert out["main"] == "1", "request callback off the main thread"
        return int(out["status"])

    def fix(self, timeout_ms=20000):
        self.send(f"fix {timeout_ms}")
        out = self.expect("fix")
        assert out["main"] == "1", "fix callback off the main thread"
        return int(out["ok"]), int(out["status"])

    def status(self):
        self.send("status")
        return int(self.lines.expect("status", READ_S).split()[1])

    def close(self):
        if self.p.poll() is None:
            self.send("quit")
            calls = self.expect("calls")
            for kind, counts in calls.items():
                asked, answered = counts.split("/")
                assert asked == answered, f"{kind}: {answered} answers to {asked} calls"
            rc = self.p.wait(timeout=READ_S)
            assert rc == 0, f"the driver exited with status {rc} (a sanitizer's report is above)"
        self.p.stdin.close()
        self.p.stdout.close()


class FollowsTheDecisionTest(rig.RigTestCase):
    """One process of the host while the person's or the system's decision changes: its next
    request or fix sees the change, asking GeoClue again rather than answering from memory."""

    def test_allowed_after_a_denial(self):
        r = self.start_rig(apps={BUNDLE: False})
        d = Driver(self, r.env)
        self.assertEqual(d.request(), 2)
        self.assertEqual(d.fix(), (0, 2))
        r.reconfigure({BUNDLE: True})
        self.assertEqual(d.request(), 3)
        self.assertEqual(d.fix(), (1, 3))

    def test_switched_off_and_on_while_authorized(self):
        r = self.start_rig(apps={BUNDLE: True})
        d = Driver(self, r.env)
        self.assertEqual(d.request(), 3)
        r.set_agent_level(0)
        self.assertEqual(d.request(), 2)
        self.assertEqual(d.fix(), (0, 2))
        self.assertEqual(d.status(), 2)
        r.set_agent_level(8)
        t0 = time.monotonic()
        self.assertEqual(d.request(), 3, "switched on: the next request answers 3")
        sys.stderr.write(f"  request after switching on: {(time.monotonic() - t0) * 1000:.1f} ms\n")
        self.assertEqual(d.fix(), (1, 3))

    def test_status_follows_a_switch(self):
        # Nobody requests: the host only polls the status, which asks again in the background.
        r = self.start_rig(apps={BUNDLE: True})
        d = Driver(self, r.env)
        self.assertEqual(d.request(), 3)
        d.send("poll on")
        self.assertEqual(d.lines.expect("poll", READ_S), "poll 3")
        for level, want in ((0, "poll 2"), (8, "poll 3")):
            r.set_agent_level(level)
            t0 = time.monotonic()
            self.assertEqual(d.lines.expect("poll", READ_S), want)
            sys.stderr.write(f"  status after level {level}: {(time.monotonic() - t0) * 1000:.0f} ms\n")
        d.send("poll off")
        d.expect("polled")

    def test_bus_lost_and_back(self):
        r = self.start_rig(apps={BUNDLE: True})
        d = Driver(self, r.env)
        self.assertEqual(d.request(), 3)
        d.send("poll on")
        self.assertEqual(d.lines.expect("poll", READ_S), "poll 3")
        r.lose_bus()
        # The connection's end is seen at once; from then on never 3, and never 0.
        self.assertEqual(d.lines.expect("poll", READ_S), "poll 2")
        t0 = time.monotonic()
        self.assertEqual(d.request(), 2, "answered without hanging")
        sys.stderr.write(f"  request without a bus: {(time.monotonic() - t0) * 1000:.1f} ms\n")
        time.sleep(2.5)  # two background reconnect attempts, which must not flicker
        d.send("poll off")
        d.expect("polled")
        polls = [l for l in d.lines.seen if l.startswith("poll ")]
        self.assertEqual(polls, ["poll 3", "poll 2"], "the status flickered while the bus was gone")
        r.restore_bus()
        self.assertEqual(d.request(), 3)
        self.assertEqual(d.fix(), (1, 3))


if __name__ == "__main__":
    hxtest.main(requires=rig.REQUIRES)
