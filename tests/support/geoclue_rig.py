"""A real GeoClue daemon, isolated, for tests.

Everything runs inside private mount and network namespaces (`unshare -m -n`), so nothing of
the machine is touched: a private bus stands in for the system bus, GeoClue reads a test
configuration bind-mounted over /etc/geoclue/geoclue.conf, its network source asks a fake
geolocation service on loopback, and a tiny non-interactive agent answers for the user.

A test program calls `rig.main()`: it enters the namespaces (procs.py) or, where they are
refused or a daemon is not installed, records why, so that every rig test skips with that reason.
Built programs come from the environment, set by CTest: HALVIX_GEOCLUE_AGENT is the agent.
"""

import contextlib
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import procs

HERE = os.path.dirname(os.path.abspath(__file__))
GEOCLUE = "/usr/libexec/geoclue"
GEOCLUE_CONF = "/etc/geoclue/geoclue.conf"
AGENT_ID = "hx-test-agent"
# What the fake geolocation service answers: somewhere recognisable, not 0/0.
LAT, LNG = 48.8566, 2.3522
SKIP_EXIT = 77

_skip = None


def enter_namespaces():
    """Re-executes this program inside fresh mount + network namespaces, once."""
    global _skip
    missing = [t for t in ("unshare", "ip", "dbus-daemon", GEOCLUE) if not shutil.which(t)]
    if missing:
        _skip = "not installed: " + ", ".join(missing) + " (run scripts/setup)"
        return
    reason = procs.enter_namespaces()
    if reason:
        _skip = "the kernel refuses namespaces: " + reason


def skip_reason():
    return _skip


def main():
    """A rig test program's main: enters the namespaces and runs the tests. Exits with SKIP_EXIT
    when the rig could not run at all (ctest shows the file as skipped)."""
    enter_namespaces()
    reason = skip_reason()
    if reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
    prog = unittest.main(exit=False, verbosity=2)
    if not prog.result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP_EXIT if reason else 0)


class RigTestCase(unittest.TestCase):
    def setUp(self):
        reason = skip_reason()
        if reason:
            self.skipTest(reason)

    def start_rig(self, **options):
        r = GeoclueRig(**options)
        r.start()
        self.addCleanup(r.stop)
        return r


@contextlib.contextmanager
def client_env(options):
    """A client's environment: a rig with these options or, with options None, no bus at all."""
    if options is None:
        yield dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/hx-no-bus")
    else:
        with GeoclueRig(**options) as r:
            yield r.env


class FakeGeolocationService:
    """Answers every POST like a geolocation web service, with LAT/LNG; or, with answer=False,
    accepts the request and never answers (until stopped)."""

    def __init__(self, answer=True):
        self.answer = answer
        self.requests = 0
        self._release = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                service.requests += 1
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                if not service.answer:
                    service._release.wait(120)
                    return
                body = json.dumps({"location": {"lat": LAT, "lng": LNG}, "accuracy": 5000}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/v1/geolocate"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._release.set()
        self._server.shutdown()
        self._server.server_close()


class _Lines:
    """Reads a child's stdout lines on a thread, so that every read can have a time-out."""

    def __init__(self, stream):
        self._q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self._q.put(line.rstrip("\n"))
        self._q.put(None)

    def expect(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no line starting {prefix!r} within {timeout}s; saw {self.seen}")
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise EOFError(f"stream ended before a line starting {prefix!r}; saw {self.seen}")
            self.seen.append(line)
            if line.startswith(prefix):
                return line


class GeoclueRig:
    """A private bus with GeoClue and an agent on it, configured per test.

    apps:       {desktop id: allowed} written as [app] sections of GeoClue's configuration
    agent_level: the agent's MaxAccuracyLevel (0 = location switched off for the user)
    answer:     whether the fake geolocation service answers
    geoclue:    False leaves GeoClue off the bus (the bus and the agent still run)
    """

    def __init__(self, apps=None, agent_level=8, answer=True, geoclue=True):
        self.agent_exe = procs.built("HALVIX_GEOCLUE_AGENT")
        self.apps = apps or {}
        self.agent_level = agent_level
        self.answer = answer
        self.with_geoclue = geoclue
        self.procs = []
        self.mounted = False
        self.service = None
        self.agent = None
        self.agent_lines = None
        self.dir = tempfile.mkdtemp(prefix="hx-geoclue-")
        self.socket = os.path.join(self.dir, "system_bus_socket")
        self.address = "unix:path=" + self.socket
        # What clients of this rig put in their environment.
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address, GIO_USE_NETWORK_MONITOR="base")

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, argv, **kw):
        # The daemons' own warnings go to a log beside them; HX_RIG_LOGS=1 shows them at the end.
        log = open(os.path.join(self.dir, os.path.basename(argv[0]) + ".log"), "w")
        p = subprocess.Popen(argv, env=self.env, text=True, stderr=log, **kw)
        log.close()
        self.procs.append(p)
        return p

    def _fill(self, template, **values):
        with open(os.path.join(HERE, template)) as f:
            text = f.read()
        for k, v in values.items():
            text = text.replace(f"@{k}@", v)
        return text

    def _write_conf(self):
        apps = "\n".join(f"[{app}]\nallowed={'true' if ok else 'false'}\nsystem=false\nusers=\n"
                         for app, ok in self.apps.items())
        # Rewritten in place: the bind mount over GEOCLUE_CONF follows the file, not its name.
        with open(self.conf, "w") as f:
            f.write(self._fill("geoclue.conf.in", AGENT_ID=AGENT_ID, SERVICE_URL=self.service.url, APPS=apps))

    def start(self):
        self.service = FakeGeolocationService(answer=self.answer)
        self.conf = os.path.join(self.dir, "geoclue.conf")
        self._write_conf()
        self.bus_conf = os.path.join(self.dir, "bus.conf")
        with open(self.bus_conf, "w") as f:
            f.write(self._fill("geoclue_bus.conf.in", SOCKET=self.socket))
        subprocess.run(["mount", "--bind", self.conf, GEOCLUE_CONF], check=True, timeout=10)
        self.mounted = True
        self._start_daemons()

    def _start_daemons(self):
        self.bus = self._spawn(["dbus-daemon", "--config-file=" + self.bus_conf, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE)
        _Lines(self.bus.stdout).expect("unix:", 10)
        self.geoclue = None
        if self.with_geoclue:
            self.geoclue = self._spawn([GEOCLUE, "--timeout=0"], stdout=subprocess.DEVNULL)
        self.agent = self._spawn([self.agent_exe, "--id", AGENT_ID, "--level", str(self.agent_level)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.agent_lines = _Lines(self.agent.stdout)
        if self.with_geoclue:
            self.agent_lines.expect("ready", 15)

    def reconfigure(self, apps):
        """A changed [app] configuration: GeoClue reads it at start, so it is restarted (as the
        system does when GeoClue, which exits when idle, is next started on demand)."""
        self.apps = apps
        self._write_conf()
        procs.stop(self.geoclue)
        self.procs.remove(self.geoclue)
        self.geoclue = self._spawn([GEOCLUE, "--timeout=0"], stdout=subprocess.DEVNULL)
        self.agent_lines.expect("ready", 15)  # the agent registers with the new GeoClue

    def lose_bus(self):
        """The system bus goes away (GeoClue and the agent go with it)."""
        for p in (self.bus, self.geoclue, self.agent):
            if p:
                procs.stop(p)
        self._close_procs()
        if os.path.exists(self.socket):
            os.unlink(self.socket)

    def restore_bus(self):
        """The bus, GeoClue and the agent back, at the same address."""
        self._start_daemons()

    def set_agent_level(self, level):
        self.agent_level = level
        self.agent.stdin.write(f"level {level}\n")
        self.agent.stdin.flush()
        self.agent_lines.expect(f"level {level}", 10)

    def _close_procs(self):
        for p in reversed(self.procs):
            procs.stop(p, grace=5)
            for s in (p.stdin, p.stdout):
                if s:
                    s.close()
        self.procs = []

    def stop(self):
        self._close_procs()
        if self.mounted:
            subprocess.run(["umount", GEOCLUE_CONF], timeout=10)
            self.mounted = False
        if os.environ.get("HX_RIG_LOGS"):
            for name in sorted(os.listdir(self.dir)):
                if name.endswith(".log"):
                    with open(os.path.join(self.dir, name)) as f:
                        sys.stderr.write(f"--- {name}\n{f.read()}")
        if self.service:
            self.service.stop()
            self.service = None
        shutil.rmtree(self.dir, ignore_errors=True)
