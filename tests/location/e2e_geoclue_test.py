"""The shipped libhxgeo against a real, isolated GeoClue daemon (tests/support/geoclue_rig.py),
loaded by the example host (location/example/hxgeo_example.c) as an application would."""

import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import geoclue_rig as rig  # noqa: E402

BUNDLE = "com.halvix.desktop"
EXE = "hxgeo_example"
READ_S = 30  # every read of the host's output


def parse(line):
    head, *rest = line.split()
    return head, dict(kv.split("=", 1) for kv in rest if "=" in kv)


class ExampleHostTest(rig.RigTestCase):
    def host(self, env, bundle=BUNDLE, timeout_ms=20000, fixes=1):
        """Runs the example host from a directory of its own, beside its Info.plist, to the end."""
        app = tempfile.mkdtemp(prefix="hx-app-")
        self.addCleanup(shutil.rmtree, app, True)
        exe = os.path.join(app, EXE)
        shutil.copy2(rig.ARGS.host, exe)
        info = {"NSLocationWhenInUseUsageDescription": "Shows your city on the map."}
        if bundle:
            info["CFBundleIdentifier"] = bundle
        with open(os.path.join(app, "Info.plist"), "wb") as f:
            plistlib.dump(info, f)
        p = subprocess.Popen([exe, "--lib", rig.ARGS.lib, "--timeout", str(timeout_ms), "--fixes", str(fixes)],
                             env=env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.stdout.close)
        lines = rig._Lines(p.stdout)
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
            with self.subTest(label), rig.GeoclueRig(rig.ARGS.agent, apps={refused: False}) as r:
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
            with self.subTest(label), rig.client_env(rig.ARGS.agent, opts) as env:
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
        self.assertGreater(r.service.requests, 0, "GeoClue did ask the service")


if __name__ == "__main__":
    rig.main("host", "lib")
