"""Processes: running a command, stopping a child, a cleanup stack, reading a child's lines, and
what /proc says about a process tree.

Every wait has a time-out: HALVIX_E2E_TIMEOUT seconds (default 30) unless the caller gives one.
stop() ends one process the tests started, by its id (and its process group, if it leads one).
"""

from __future__ import annotations

import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time
from typing import Callable

TIMEOUT = float(os.environ.get("HALVIX_E2E_TIMEOUT", "30"))


def log(msg: str) -> None:
    print(f"[hxtest] {msg}", file=sys.stderr, flush=True)


def wait_until(pred: Callable[[], bool], timeout: float = TIMEOUT, what: str = "condition") -> None:
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not reached within {timeout:g} s")
        time.sleep(0.05)


class Cleanups:
    """Things started, stopped in reverse order by run(); safe to use from several threads."""

    def __init__(self):
        self._fns: list[Callable[[], None]] = []
        self._lock = threading.Lock()

    def push(self, fn: Callable[[], None]) -> Callable[[], None]:
        with self._lock:
            self._fns.append(fn)
        return fn

    def forget(self, fn: Callable[[], None]) -> None:
        with self._lock:
            if fn in self._fns:
                self._fns.remove(fn)

    def run(self) -> None:
        while True:
            with self._lock:
                if not self._fns:
                    return
                fn = self._fns.pop()
            try:
                fn()
            except Exception as e:  # keep going: the rest must be stopped too
                log(f"cleanup: {e!r}")


def run(cmd: list[str], timeout: float = TIMEOUT, check: bool = True, **kw) -> subprocess.CompletedProcess:
    """Runs a command to its end with no input; output captured as bytes. A missing tool or a
    failure (with check) raises with the command's own stderr; a hang fails after `timeout`."""
    try:
        res = subprocess.run(cmd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, **kw)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{' '.join(cmd)}: no result within {timeout:g} s") from None
    except FileNotFoundError:
        raise RuntimeError(f"{cmd[0]} is not installed (scripts/setup installs it)") from None
    if check and res.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({res.returncode}): "
                           f"{res.stderr.decode(errors='replace').strip()}")
    return res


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
        log(f"process {proc.pid} did not end after SIGKILL")


def built(var: str) -> str:
    """The path of a built program or library, which CTest hands every Python test in the
    environment variable `var` (see tests/support/CMakeLists.txt)."""
    path = os.environ.get(var)
    if not path:
        raise RuntimeError(f"{var} is not set: run the test through ctest (ctest --test-dir build -R NAME), "
                           f"or set {var} to the built file")
    if not os.path.exists(path):
        raise RuntimeError(f"{var}={path} does not exist: build first (cmake --build build)")
    return path


class Lines:
    """A child's output, read line by line on a thread of its own, so that every read can have a
    time-out. Works on a binary or a text stream (its bytes are read either way)."""

    _EOF = object()

    def __init__(self, stream, name: str = "lines"):
        self.lines: list[bytes] = []  # every line so far, without its line feed
        self.seen: list[str] = []  # the lines expect() has taken, decoded
        self.partial = b""  # bytes after the last line feed, once the stream has ended
        self._q: queue.Queue = queue.Queue()
        raw = getattr(stream, "buffer", stream)
        self._thread = threading.Thread(target=self._pump, args=(raw,), name=name, daemon=True)
        self._thread.start()

    def _pump(self, raw) -> None:
        buf = b""
        for chunk in iter(lambda: raw.read1(65536), b""):
            buf += chunk
            *complete, buf = buf.split(b"\n")
            for line in complete:
                self.lines.append(line)
                self._q.put(line)
        self.partial = buf
        self._q.put(self._EOF)

    def get(self, timeout: float = TIMEOUT) -> bytes | None:
        """The next line, or None once the stream has ended (and on every later call). Raises
        TimeoutError when no line comes within `timeout`."""
        try:
            item = self._q.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no line within {timeout:g} s") from None
        if item is self._EOF:
            self._q.put(self._EOF)  # stays ended for later reads
            return None
        return item

    def expect(self, prefix: str, timeout: float = TIMEOUT) -> str:
        """Skips lines until one starts with `prefix`; returns it (decoded)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                raw = self.get(max(0.0, left))
            except TimeoutError:
                raise TimeoutError(f"no line starting {prefix!r} within {timeout}s; saw {self.seen}") from None
            if raw is None:
                raise EOFError(f"stream ended before a line starting {prefix!r}; saw {self.seen}")
            line = raw.decode("utf-8", "surrogateescape").rstrip("\r")
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def join(self, timeout: float) -> None:
        self._thread.join(timeout)


# ------------------------------------------------------------------------------------------------
# /proc

def process_table() -> dict[int, tuple[int, str, float]]:
    """Every live process: pid -> (parent pid, name, CPU seconds of it and its reaped children)."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces; the parent pid follows the state.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        cpu = sum(int(x) for x in fields[11:15]) / tick  # utime stime cutime cstime
        out[int(entry)] = (int(fields[1]), name, cpu)
    return out


def descendants(pid: int, table: dict[int, tuple[int, str, float]] | None = None) -> list[tuple[int, str]]:
    """(pid, name) of every live descendant of `pid`."""
    table = process_table() if table is None else table
    children: dict[int, list[int]] = {}
    for child, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(child)
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append((child, table[child][1]))
            todo.append(child)
    return out


def tree_state(pid: int) -> str:
    """What `pid` and its descendants are doing: for each, its CPU seconds and what its main
    thread waits in. Read when a program has gone silent, to tell a busy process from a stuck one."""
    table = process_table()
    out = []
    for p, name in [(pid, table.get(pid, (0, "?", 0.0))[1])] + descendants(pid, table):
        try:
            with open(f"/proc/{p}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{p}/wchan") as f:
                wchan = f.read().strip() or "-"
            threads = len(os.listdir(f"/proc/{p}/task"))
        except OSError:
            continue
        cpu = table.get(p, (0, "", 0.0))[2]
        out.append(f"{name} {p}: {state} in {wchan}, {cpu:.2f} s CPU, {threads} threads")
    return "; ".join(out)


def memory(pid: int) -> dict[str, int]:
    """A process's memory figures from /proc/PID/status in KiB: VmRSS, VmHWM (peak RSS), ..."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            m = re.fullmatch(r"(Vm\w+):\s+(\d+) kB\n?", line)
            if m:
                out[m.group(1)] = int(m.group(2))
    return out
