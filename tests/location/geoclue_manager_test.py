"""The GeoClue manager against a real, isolated GeoClue daemon (tests/support/hxtest/geoclue.py),
driven directly through the geoclue_probe program."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import hxtest  # noqa: E402
from hxtest import geoclue as rig, procs  # noqa: E402

APP = "com.halvix.probe"


class Probe:
    def __init__(self, env, recheck_us=5_000_000):
        self.p = subprocess.Popen([procs.built("HALVIX_GEOCLUE_PROBE"), "--desktop-id", APP, "--recheck-us", str(recheck_us)],
                                  env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = procs.Lines(self.p.stdout)

    def send(self, cmd):
        self.p.stdin.write(cmd + "\n")
        self.p.stdin.flush()

    def expect(self, prefix, timeout=15):
        line = self.lines.expect(prefix, timeout)
        return dict(kv.split("=", 1) for kv in line.split()[1:])

    def close(self):
        if self.p.poll() is None:
            self.send("quit")
            try:
                rc = self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                procs.stop(self.p)
                raise
            assert rc == 0, f"the probe exited with status {rc} (a sanitizer's report is above)"
        self.p.stdin.close()
        self.p.stdout.close()


class ManagerTest(rig.RigTestCase):
    def probe(self, env, **kw):
        p = Probe(env, **kw)
        self.addCleanup(p.close)
        return p

    def test_allowed_app_is_authorized_and_gets_the_service_position(self):
        r = self.start_rig(apps={APP: True})
        p = self.probe(r.env)
        p.send("state")
        self.assertEqual(p.expect("state"), {"enabled": "1", "auth": "0"}, "not determined until asked")
        p.send("auth")
        self.assertEqual(p.expect("changed"), {"enabled": "1", "auth": "4", "main": "1"})
        p.send("fix")
        before = time.time()
        loc = p.expect("location")
        self.assertAlmostEqual(float(loc["lat"]), rig.LAT, places=4)
        self.assertAlmostEqual(float(loc["lng"]), rig.LNG, places=4)
        self.assertLessEqual(float(loc["ts"]), time.time(), "GeoClue's timestamp, not a future one")
        self.assertGreater(float(loc["ts"]), before - 60)
        self.assertEqual(loc["main"], "1")
        # A second fix is a new client; the first one was deleted after its answer.
        p.send("fix")
        self.assertEqual(p.expect("location")["main"], "1")

    def test_who_decides(self):
        cases = [
            # label, [app] sections, authorization after asking
            ("disallowed by configuration", {APP: False}, "2"),
            # GeoClue 2.6 asks the agent only about sandboxed applications.
            ("not in the configuration", {}, "4"),
        ]
        for label, apps, want in cases:
            with self.subTest(label), rig.GeoclueRig(apps=apps) as r:
                p = Probe(r.env)
                try:
                    p.send("auth")
                    self.assertEqual(p.expect("changed"), {"enabled": "1", "auth": want, "main": "1"})
                    p.send("fix")
                    if want == "2":
                        self.assertEqual(p.expect("fail"), {"main": "1"})
                    else:
                        p.expect("location")
                finally:
                    p.close()

    def test_switched_off_by_the_agent_and_on_again(self):
        r = self.start_rig(apps={APP: True}, agent_level=0)
        p = self.probe(r.env, recheck_us=0)
        p.send("auth")
        self.assertEqual(p.expect("changed"), {"enabled": "0", "auth": "0", "main": "1"})
        p.send("fix")
        self.assertEqual(p.expect("fail"), {"main": "1"})
        r.set_agent_level(8)
        # A query while off looks again in the background (so may the delegate's own queries above).
        p.send("state")
        self.assertEqual(p.expect("changed"), {"enabled": "1", "auth": "4", "main": "1"})

    def test_switched_off_while_locating(self):
        r = self.start_rig(apps={APP: True}, answer=False)
        p = self.probe(r.env)
        p.send("auth")
        self.assertEqual(p.expect("changed")["auth"], "4")
        p.send("fix")
        r.set_agent_level(0)
        self.assertEqual(p.expect("changed"), {"enabled": "0", "auth": "4", "main": "1"})
        self.assertEqual(p.expect("fail"), {"main": "1"})

    def test_unreachable(self):
        cases = [
            # label, rig options (None: no bus at all)
            ("GeoClue not on the bus", {"geoclue": False}),
            ("no bus", None),
        ]
        for label, opts in cases:
            with self.subTest(label), rig.client_env(opts) as env:
                p = Probe(env)
                try:
                    self.assertEqual(p.expect("changed"), {"enabled": "0", "auth": "0", "main": "1"})
                    p.send("auth")
                    self.assertEqual(p.expect("changed"), {"enabled": "0", "auth": "0", "main": "1"})
                    p.send("fix")
                    self.assertEqual(p.expect("fail"), {"main": "1"})
                finally:
                    p.close()

if __name__ == "__main__":
    hxtest.main(requires=rig.REQUIRES)
