"""libhxgeo as a host loads it: the test-only library (simulated location manager, real GLib main
queue, real Info.plist lookup) opened with dlopen by hxgeo_host, which runs a GLib main loop.

Each case copies the host into a fresh directory with its own Info.plist (or none), since the
library looks for the file beside the executable. Environment (set by CTest): HALVIX_HXGEO_HOST,
HALVIX_HXGEO_SIM, and HALVIX_HXGEO (the shipped library; its exports are checked with the test one's).
"""
import json
import os
import plistlib
import subprocess
import tempfile
import unittest

import hxtest
from hxtest import procs
from hxtest.apps import app_dir

HOST = procs.built("HALVIX_HXGEO_HOST")
SIM_LIB = procs.built("HALVIX_HXGEO_SIM")
LIBS = [SIM_LIB, procs.built("HALVIX_HXGEO")]
RUN_TIMEOUT = 300  # seconds; the host has its own 60 s deadline

WHEN_IN_USE = {"NSLocationWhenInUseUsageDescription": "Shows the weather where you are."}
EMPTY_GENERAL = {"NSLocationUsageDescription": ""}
UNRELATED = {"CFBundleIdentifier": "com.example.host", "Nested": {"NSLocationUsageDescription": "x"}}


def run_host(scenario, plist=None, plist_format=plistlib.FMT_XML, raw_plist=None, sim="", env=None):
    """Runs the host in a fresh directory; returns (result object, manager events)."""
    with tempfile.TemporaryDirectory(prefix="hxgeo-") as tmp:
        host = app_dir(HOST, plist, fmt=plist_format, raw=raw_plist, folder=tmp, name="host")
        log = os.path.join(tmp, "manager.log")
        full_env = dict(os.environ, HXGEO_SIM=sim, HXGEO_SIM_LOG=log, **(env or {}))
        proc = subprocess.run([str(host), SIM_LIB, scenario], capture_output=True, text=True,
                              timeout=RUN_TIMEOUT, env=full_env)
        if proc.returncode != 0 or "ThreadSanitizer" in proc.stderr:
            raise AssertionError(f"host failed ({proc.returncode}):\n{proc.stderr}")
        events = open(log).read().split() if os.path.exists(log) else []
        return json.loads(proc.stdout), events


def answers_by_slot(result):
    by_slot = {}
    for a in result["answers"]:
        by_slot.setdefault(a["slot"], []).append(a)
    return by_slot


class HostCalls(unittest.TestCase):
    """Slots 0 and 1 are a request and a fix from the main thread, 2 and 3 from another thread."""

    def assert_each_answered_once(self, result):
        by_slot = answers_by_slot(result)
        for slot, calls in enumerate(result["calls"]):
            self.assertEqual(len(by_slot.get(slot, [])), calls, f"slot {slot}")

    def test_guard_answers_minus_one_on_the_calling_thread(self):
        cases = [
            ("no Info.plist", {}),
            ("only unrelated keys (one nested)", {"plist": UNRELATED}),
            ("unreadable file", {"raw_plist": b"\x00not a property list\xff"}),
            ("root is not a dictionary", {"plist": ["NSLocationUsageDescription"]}),
        ]
        for label, kwargs in cases:
            with self.subTest(label):
                result, events = run_host("calls", **kwargs)
                self.assertEqual((result["status_main"], result["status_thread"]), (-1, -1))
                self.assert_each_answered_once(result)
                for a in result["answers"]:
                    self.assertEqual(a["status"], -1)
                    self.assertEqual((a["ok"], a["age"], a["lat"], a["lng"]), (0, 0, 0, 0))
                    self.assertTrue(a["in_call"], "answered before the call returned")
                    self.assertEqual(a["main"], a["slot"] < 2, "on the calling thread")
                self.assertEqual(events, [], "the location manager was never created")

    def test_declared_usage_string_reaches_the_manager(self):
        # The other thread's calls race with the main thread's entries (a location or a decision
        # may answer slot 0 or 1 before slot 2 or 3 arrives), so slots 0 and 1 accept either
        # outcome; slots 2 and 3 are queued last and so are deterministic.
        loc = "fix=deliver,fixDelayMs=5,loc=1.5:2.5:0.25"
        cases = [
            # label, Info.plist, format, sim script, status,
            # request answers: (accepted for slot 0, slot 2), fix answers as (ok, status):
            # (accepted for slot 1, slot 3), accepted manager event lists
            ("when-in-use only, XML, authorized", WHEN_IN_USE, plistlib.FMT_XML, "auth=4," + loc, 3,
             ({3}, 3), ({(0, 3), (1, 3)}, {(1, 3)}), [["create", "location", "location"]]),
            ("empty string, binary, user grants later", EMPTY_GENERAL, plistlib.FMT_BINARY,
             "auth=0,perm=4,permDelayMs=20," + loc, 0,
             ({0, 3}, 3), ({(0, 0)}, {(0, 0), (1, 3)}),
             [["create", "permission", "permission"], ["create", "permission"],
              ["create", "permission", "location"]]),
            ("authorized, no location within the time-out", WHEN_IN_USE, plistlib.FMT_BINARY,
             "auth=3,fix=never", 3, ({3}, 3), ({(0, 3)}, {(0, 3)}), [["create", "location", "location"]]),
            ("location services off", WHEN_IN_USE, plistlib.FMT_XML, "services=0,auth=4," + loc, 2,
             ({2}, 2), ({(0, 2)}, {(0, 2)}), [["create"]]),
        ]
        for label, plist, fmt, sim, status, requests, fixes, want_events in cases:
            with self.subTest(label):
                result, events = run_host("calls", plist=plist, plist_format=fmt, sim=sim,
                                          env={"HOST_FIX_TIMEOUT_MS": "50"})
                self.assertEqual(result["status_main"], status)
                # The other thread asks after the main thread's request was queued, so a decision
                # may come first (seen under ASan on a busy machine).
                self.assertIn(result["status_thread"], {status, 3} if "perm=4" in sim else {status})
                self.assert_each_answered_once(result)
                for a in result["answers"]:
                    self.assertTrue(a["main"], f"slot {a['slot']} answered on the main thread")
                    self.assertFalse(a["in_call"], f"slot {a['slot']} answered after the call returned")
                by_slot = answers_by_slot(result)
                self.assertIn(by_slot[0][0]["status"], requests[0])
                self.assertEqual(by_slot[2][0]["status"], requests[1])
                fix_of = {s: (by_slot[s][0]["ok"], by_slot[s][0]["status"]) for s in (1, 3)}
                self.assertIn(fix_of[1], fixes[0])
                # Likewise the other thread's fix may be handled after the user's decision (seen
                # on a busy machine: ok 1, status 3, where (0, 0) is usual).
                self.assertIn(fix_of[3], fixes[1])
                for s in (1, 3):
                    a = by_slot[s][0]
                    if a["ok"]:
                        self.assertEqual((a["lat"], a["lng"]), (1.5, 2.5))
                        self.assertGreaterEqual(a["age"], 250)
                    else:
                        self.assertEqual((a["age"], a["lat"], a["lng"]), (0, 0, 0))
                self.assertIn(events, want_events)

    def test_null_callbacks_have_no_effect(self):
        for label, plist in [("declared", WHEN_IN_USE), ("not declared", None)]:
            with self.subTest(label):
                result, events = run_host("nulls", plist=plist, sim="auth=4,fix=deliver")
                self.assertEqual(result["answers"], [])
                self.assertEqual(events, [], "the coordinator was never created")


class Stress(unittest.TestCase):
    def test_every_call_answered_once_on_the_main_thread(self):
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                result, _ = run_host(
                    "stress", plist=WHEN_IN_USE, sim=f"random=1,seed={seed},maxDelayMs=20",
                    env={"STRESS_THREADS": "8", "STRESS_CALLS": "150", "STRESS_SEED": str(seed)})
                self.assertGreater(result["calls"], 0)
                self.assertEqual(result["answers"], result["calls"])
                self.assertEqual(result["mismatched_slots"], 0)
                self.assertEqual(result["off_main"], 0)
                self.assertEqual(result["in_call"], 0)
                self.assertEqual(result["bad_status"], 0)


class Exports(unittest.TestCase):
    def test_exactly_the_three_functions(self):
        self.assertTrue(LIBS)
        for lib in LIBS:
            with self.subTest(os.path.basename(lib)):
                out = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True,
                                     text=True, timeout=30, check=True).stdout
                names = {line.split()[-1] for line in out.splitlines() if line.strip()}
                self.assertEqual(names, {"hx_loc_status", "hx_loc_request", "hx_loc_fix"})


if __name__ == "__main__":
    hxtest.main(namespace=False)
