"""A real GeoClue daemon, isolated, for tests.

Everything runs inside private mount and network namespaces (`unshare -m -n`), so nothing of
the machine is touched: a private bus stands in for the system bus, GeoClue reads a test
configuration bind-mounted over /etc/geoclue/geoclue.conf, its network source asks a fake
geolocation service on loopback, and a tiny non-interactive agent answers for the user.

A test file runs through the common runner, `hxtest.main(requires=geoclue.REQUIRES)`: it enters
the namespaces or, where they are refused or a daemon is not installed, records why, so that every
RigTestCase skips with that reason. Built programs come from the environment, set by CTest:
HALVIX_GEOCLUE_AGENT is the agent.
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from . import procs, site
from .runner import SessionCase

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # the templates' folder
GEOCLUE = "/usr/libexec/geoclue"
GEOCLUE_CONF = "/etc/geoclue/geoclue.conf"
AGENT_ID = "hx-test-agent"
# What the fake geolocation service answers: somewhere recognisable, not 0/0.
LAT, LNG = 48.8566, 2.3522
# What the rig cannot run without: the runner's `requires`.
REQUIRES = ("unshare", "ip", "dbus-daemon", GEOCLUE)


class RigTestCase(SessionCase):
    def setUp(self):
        self.skip_without_namespace()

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


def geolocation_service(answer=True) -> site.Server:
    """A fake geolocation web service on loopback: answers every request with LAT/LNG; or, with
    answer=False, accepts the request and never answers (until stopped). Its address is
    `url_of(service)`; its log (requests()) shows whether GeoClue asked."""
    release = threading.Event()

    def locate(req):
        if not answer:
            release.wait(120)
            return site.Response("", 503, "text/plain")
        body = json.dumps({"location": {"lat": LAT, "lng": LNG}, "accuracy": 5000})
        return site.Response(body, 200, "application/json")

    server = site.Server(None, None, address=("127.0.0.1", 0), default=locate)
    server.on_stop(release.set)
    return server


def url_of(service: site.Server) -> str:
    return f"http://127.0.0.1:{service.address[1]}/v1/geolocate"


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
            f.write(self._fill("geoclue.conf.in", AGENT_ID=AGENT_ID, SERVICE_URL=url_of(self.service), APPS=apps))

    def start(self):
        self.service = geolocation_service(answer=self.answer)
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
        procs.Lines(self.bus.stdout).expect("unix:", 10)
        self.geoclue = None
        if self.with_geoclue:
            self.geoclue = self._spawn([GEOCLUE, "--timeout=0"], stdout=subprocess.DEVNULL)
        self.agent = self._spawn([self.agent_exe, "--id", AGENT_ID, "--level", str(self.agent_level)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.agent_lines = procs.Lines(self.agent.stdout)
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
