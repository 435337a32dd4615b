"""Private namespaces: a test program re-executes itself inside them, and the network the real
page address needs is set up there.

enter() re-executes the calling program inside private mount and network namespaces
(`unshare -m -n` as root, as CI runs; `unshare -r -m -n` otherwise), where it may bind-mount
files over the machine's and listen on any port without touching the machine: all of it is
undone when the namespace's last process exits. Inside, loopback is up.

prepare_network() then makes https://halvix.com (and the alias names of site.py) reach 127.0.0.1
with a certificate the whole system trusts: a hosts file and a CA bundle bind-mounted over the
machine's, and a throwaway CA.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from . import procs
from .site import ALIAS_HOSTS, HOST

# Holds the network namespace the program started in: its presence tells the re-executed program
# where it is, and comparing it with the current one proves that the namespace is a new one.
NS_MARK = "HALVIX_OUTER_NETNS"


def _netns() -> str:
    return os.readlink("/proc/self/ns/net")


def inside() -> bool:
    mark = os.environ.get(NS_MARK)
    return bool(mark) and mark != _netns()


def enter(argv: list[str] | None = None, requires: tuple[str, ...] = ()) -> str | None:
    """Re-executes this program (sys.argv, or `argv`) inside fresh namespaces, once.

    Returns None inside them, or the reason they could not be entered: the caller carries on
    outside, and the tests that need them skip with that reason. `requires` names tools that
    must be installed for the namespaces to be of any use (else that is the reason). Does not
    return when it re-executes.
    """
    if os.environ.get(NS_MARK):
        if not inside():
            raise RuntimeError(f"{NS_MARK} is set but this process is not in a namespace of its own")
        procs.run(["ip", "link", "set", "lo", "up"])
        return None
    missing = [t for t in requires if not shutil.which(t)]
    if missing:
        return "not installed: " + ", ".join(missing) + " (run scripts/setup)"
    argv = list(sys.argv if argv is None else argv)
    reasons = []
    candidates = [["-m", "-n"]] if os.geteuid() == 0 else [["-m", "-n"], ["-r", "-m", "-n"]]
    for flags in candidates:
        try:
            probe = subprocess.run(["unshare", *flags, "true"], capture_output=True, timeout=procs.TIMEOUT,
                                   stdin=subprocess.DEVNULL)
        except FileNotFoundError:
            reasons.append("unshare is not installed (util-linux)")
            break
        except subprocess.TimeoutExpired:
            reasons.append(f"`unshare {' '.join(flags)} true` did not finish")
            continue
        if probe.returncode == 0:
            env = dict(os.environ, **{NS_MARK: _netns()})
            sys.stdout.flush()
            sys.stderr.flush()
            os.execvpe("unshare", ["unshare", *flags, "--", sys.executable, *argv], env)
        err = probe.stderr.decode(errors="replace").strip() or f"exit status {probe.returncode}"
        reasons.append(f"`unshare {' '.join(flags)} true`: {err}")
    return "the kernel refuses private namespaces here: " + "; ".join(reasons)


@dataclass(frozen=True)
class Network:
    """What prepare_network() made: the server certificate for the site and its key."""
    cert: Path
    key: Path


def prepare_network(folder: Path) -> Network:
    """Inside the namespaces: halvix.com and its aliases resolve to 127.0.0.1 and a throwaway CA
    is trusted system-wide. Files go into `folder`."""
    # Loopback is up (enter()); add a non-loopback address: WebKit resolves with AI_ADDRCONFIG,
    # which returns nothing, even for names in the hosts file, when only loopback addresses exist.
    procs.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"])

    folder.mkdir()
    hosts = folder / "hosts"
    hosts.write_text(f"127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n127.0.0.1\t{HOST} {' '.join(ALIAS_HOSTS)}\n")
    procs.run(["mount", "--bind", str(hosts), "/etc/hosts"])

    ca_key, ca_pem = folder / "ca.key", folder / "ca.pem"
    srv_key, srv_csr, srv_pem, ext = folder / "server.key", folder / "server.csr", folder / "server.pem", folder / "server.ext"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    procs.run(["openssl", "req", "-x509", *ec, "-keyout", str(ca_key), "-out", str(ca_pem), "-days", "2",
               "-subj", "/CN=Halvix e2e throwaway CA",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    procs.run(["openssl", "req", *ec, "-keyout", str(srv_key), "-out", str(srv_csr), "-subj", f"/CN={HOST}"])
    # Clients match the name against the SAN only; a CN-only certificate is refused.
    san = ",".join(f"DNS:{h}" for h in (HOST, *ALIAS_HOSTS))
    ext.write_text(f"subjectAltName={san}\nbasicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    procs.run(["openssl", "x509", "-req", "-in", str(srv_csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
               "-CAcreateserial", "-out", str(srv_pem), "-days", "2", "-extfile", str(ext)])

    system_bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not system_bundle.is_file():
        raise RuntimeError(f"{system_bundle} is missing (Debian package ca-certificates)")
    bundle = folder / "ca-certificates.crt"
    bundle.write_bytes(system_bundle.read_bytes().rstrip(b"\n") + b"\n" + ca_pem.read_bytes())
    procs.run(["mount", "--bind", str(bundle), str(system_bundle)])
    return Network(srv_pem, srv_key)
