"""Processes and namespaces, shared by the test harnesses (harness.py, geoclue_rig.py).

enter_namespaces() re-executes the calling test program inside private mount and network
namespaces (`unshare -m -n` as root, as CI runs; `unshare -r -m -n` otherwise), where it may
bind-mount files over the machine's and listen on any port without touching the machine: all of
it is undone when the namespace's last process exits. Inside, loopback is up.

stop() ends one process the tests started, by its id (and its process group, if it leads one).
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys

# Holds the network namespace the program started in: its presence tells the re-executed program
# where it is, and comparing it with the current one proves that the namespace is a new one.
NS_MARK = "HALVIX_OUTER_NETNS"
_TIMEOUT = 30


def _netns() -> str:
    return os.readlink("/proc/self/ns/net")


def in_namespace() -> bool:
    mark = os.environ.get(NS_MARK)
    return bool(mark) and mark != _netns()


def enter_namespaces(argv: list[str] | None = None) -> str | None:
    """Re-executes this program (sys.argv, or `argv`) inside fresh namespaces, once.

    Returns None inside them, or the reason they could not be entered: the caller carries on
    outside, and the tests that need them skip with that reason. Does not return when it
    re-executes.
    """
    if os.environ.get(NS_MARK):
        if not in_namespace():
            raise RuntimeError(f"{NS_MARK} is set but this process is not in a namespace of its own")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=_TIMEOUT, stdin=subprocess.DEVNULL)
        return None
    argv = list(sys.argv if argv is None else argv)
    reasons = []
    candidates = [["-m", "-n"]] if os.geteuid() == 0 else [["-m", "-n"], ["-r", "-m", "-n"]]
    for flags in candidates:
        try:
            probe = subprocess.run(["unshare", *flags, "true"], capture_output=True, timeout=_TIMEOUT,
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
    return "; ".join(reasons)


def stop(proc: subprocess.Popen | None, group: bool = False, grace: float = 2.0) -> None:
    """Ends one process we started: SIGTERM, then SIGKILL after `grace` seconds. With `group`,
    the whole process group it leads (helpers it started may share the group and outlive it)."""
    if proc is None:
        return
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM) if group else proc.terminate()
            proc.wait(timeout=grace)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    if group:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if proc.poll() is None:
        proc.kill()
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        print(f"[procs] process {proc.pid} did not end after SIGKILL", file=sys.stderr, flush=True)


def built(var: str) -> str:
    """The path of a built program or library, which CTest hands every Python test in the
    environment variable `var` (see tests/CMakeLists.txt)."""
    path = os.environ.get(var)
    if not path:
        raise RuntimeError(f"{var} is not set: run the test through ctest (ctest --test-dir build -R NAME), "
                           f"or set {var} to the built file")
    if not os.path.exists(path):
        raise RuntimeError(f"{var}={path} does not exist: build first (cmake --build build)")
    return path
