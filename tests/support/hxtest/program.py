"""The program under test as a child: pipes on stdin, stdout and stderr, its own process group,
every read with a time-out, its sanitizer reports collected.

Start it through a Session (session.program(...), or a VideoCase's start()/open()), which gives
it its environment (the display, a private HOME) and stops it at the end at the latest.
"""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING, Callable, Iterable

from . import procs
from .display import Window
from .procs import TIMEOUT

if TYPE_CHECKING:
    from .session import Session

_SANITIZER_VARS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
# What every sanitizer report holds. A clean run may still leave a file: LeakSanitizer's list of
# the suppressions it used.
_SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                    "runtime error:", "SUMMARY: ")

# A sanitizer build's report on a child's stderr (ASan, LSan, TSan, UBSan). The runtimes also end
# the program with an exit status of their own, but a test that kills the program, or never looks
# at its status, would miss that: the runner fails the file whenever one was seen.
_SANITIZER_REPORT = re.compile(rb"(?:ERROR|WARNING): (?:Address|Leak|Thread|Memory)Sanitizer|"
                               rb"SUMMARY: UndefinedBehaviorSanitizer|: runtime error: ")


def binary(name: str = "halvix-video") -> str:
    """Path of a built program, from CTest's environment (HALVIX_VIDEO for halvix-video)."""
    return procs.built({"halvix-video": "HALVIX_VIDEO"}.get(name) or "HALVIX_" + re.sub(r"\W", "_", name).upper())


def helper(name: str) -> str:
    """Path of a support helper, from CTest's environment: HALVIX_<NAME>."""
    return procs.built("HALVIX_" + re.sub(r"\W", "_", name).upper())


def home_files(home: Path | str, skip: Iterable[str] = (".cache", ".local", ".config", "run")) -> dict[str, bytes | None]:
    """Every file and folder under a program's HOME (path relative to it: its content, None for a
    folder), leaving out the engine's own state folders that Session.child_env() makes there.
    Two readings compare equal when nothing was added, removed or changed."""
    home = Path(home)
    out: dict[str, bytes | None] = {}
    for path in sorted(home.rglob("*")):
        rel = path.relative_to(home)
        if rel.parts[0] in skip:
            continue
        out[str(rel)] = None if path.is_dir() else path.read_bytes()
    return out


class ProgramExited(AssertionError):
    """The program ended where a test expected it to run: its status and stderr are the message."""


class Program:
    """The program as a child with pipes on stdin, stdout and stderr, in its own process group.

    Stdout is read line by line on a thread; read_line() takes the next one with a time-out.
    Use it as a context manager, or rely on the session: the group is killed either way.
    """

    def __init__(self, session: "Session", *args: str, program: str | None = None, display: bool = True,
                 env: dict[str, str | None] | None = None, sanitizer_log: bool = False):
        """With sanitizer_log, a sanitizer build writes its reports to files that
        sanitizer_reports() reads, instead of into stderr among the toolkit's warnings."""
        self.session = session
        self.args = [program or binary(), *args]
        full_env = session.child_env(display, env)
        self._san_prefix: Path | None = None
        if sanitizer_log:
            self._san_prefix = Path(tempfile.mkdtemp(prefix="san-", dir=session.tmp)) / "report"
            for var in _SANITIZER_VARS:
                # Keeps the caller's options (suppressions, detect_leaks, ...); the last log_path wins.
                opts = [o for o in (full_env.get(var), f"log_path={self._san_prefix}") if o]
                full_env[var] = ":".join(opts)
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, start_new_session=True)
        self.pid = self.proc.pid
        self._out = procs.Lines(self.proc.stdout, name=f"stdout-{self.pid}")
        self._err = bytearray()
        self._err_thread = threading.Thread(target=self._pump_err, daemon=True)
        self._err_thread.start()
        self._sanitizer_checked = False
        self._cleanup = session.cleanups.push(self.kill)

    def _pump_err(self) -> None:
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            self._err += chunk

    # stdout ------------------------------------------------------------------------------
    @property
    def lines(self) -> list[bytes]:
        """Every stdout line so far, without its line feed."""
        return self._out.lines

    def read_raw(self, timeout: float = TIMEOUT) -> bytes | None:
        """The next stdout line as bytes (no line feed), or None once stdout has ended."""
        try:
            line = self._out.get(timeout)
        except TimeoutError:
            raise AssertionError(f"no stdout line within {timeout:g} s from {self._desc()}; "
                                 f"its processes: {procs.tree_state(self.pid)}") from None
        if line is None:
            self._check_started()
        return line

    def _check_started(self) -> None:
        """At the end of stdout: raises ProgramExited if the program could not even start.

        The loader and exec report a program that cannot run (a missing shared library, a file
        that is not executable) with status 127 or 126 and a line on stderr: show both at once,
        instead of a test reading "no line" and a window search waiting out its time-out."""
        try:
            rc = self.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            return
        if rc in (126, 127):
            self._exited(f"could not start (status {rc})")

    def read_line(self, timeout: float = TIMEOUT) -> str | None:
        raw = self.read_raw(timeout)
        return None if raw is None else raw.decode("utf-8", "surrogateescape")

    def read_json(self, timeout: float = TIMEOUT) -> dict:
        line = self.read_line(timeout)
        if line is None:
            raise AssertionError(f"stdout ended, a JSON line was expected; {self._desc()}")
        return json.loads(line)

    def read_until(self, pred: Callable[[str], bool], timeout: float = TIMEOUT) -> str:
        """Skips lines until one satisfies pred; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.read_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"stdout ended before the expected line; {self._desc()}")
            if pred(line):
                return line

    def rest(self, timeout: float = TIMEOUT) -> list[str]:
        """All remaining stdout lines, up to the program's exit (waits for it)."""
        out = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._out.get(0.1)
            except TimeoutError:
                if self.proc.poll() is not None:
                    self._end_helpers()  # they hold the pipe open; see wait()
                elif time.monotonic() > deadline:
                    raise AssertionError(f"stdout still open after {timeout:g} s: {self._desc()}") from None
                continue
            if line is None:
                return out
            out.append(line.decode("utf-8", "surrogateescape"))

    @property
    def unterminated(self) -> bytes:
        """Bytes stdout ended with after its last line feed (valid once stdout has ended)."""
        return self._out.partial

    # stdin -------------------------------------------------------------------------------
    def send(self, line: str | bytes) -> None:
        """Writes one command line (a line feed is added)."""
        data = line.encode() if isinstance(line, str) else line
        self.send_raw(data + b"\n")

    def send_raw(self, data: bytes) -> None:
        """Writes bytes as they are (no line feed added) and flushes."""
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close_stdin(self) -> None:
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    # process -----------------------------------------------------------------------------
    def wait(self, timeout: float = TIMEOUT) -> int:
        """Exit status once the program has ended; its stdout and stderr are then complete."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout:g} s: {self._desc()}") from None
        self._end_helpers()
        self._out.join(timeout)
        self._err_thread.join(timeout)
        self._check_sanitizer()
        return rc

    def _end_helpers(self) -> None:
        """Once the program has exited: ends the engine's helper processes left in its group.

        They inherit the pipes and may linger for seconds after the program is gone; they write
        nothing of the program's, so end them rather than wait for their end of file.
        """
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    @property
    def stderr(self) -> bytes:
        return bytes(self._err)

    def memory(self) -> dict[str, int]:
        """The program's memory figures from /proc/PID/status in KiB: VmRSS, VmHWM (peak RSS), ..."""
        return procs.memory(self.pid)

    def sanitizer_reports(self) -> str:
        """Sanitizer reports of the program: its report files (with sanitizer_log) and any report
        in its stderr. Empty when there are none, and for a build without sanitizers. Complete
        once the program has ended."""
        texts = [self.stderr.decode(errors="replace")]
        if self._san_prefix is not None:
            for path in sorted(self._san_prefix.parent.glob(self._san_prefix.name + ".*")):
                texts.append(path.read_text(errors="replace"))
        return "\n".join(t for t in texts if any(mark in t for mark in _SANITIZER_MARKS))

    def kill(self) -> None:
        self.session.cleanups.forget(self._cleanup)
        procs.stop(self.proc, group=True)
        self._err_thread.join(5)  # the group is gone, so stderr ends
        self._check_sanitizer()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except (OSError, ValueError):
                pass

    def __enter__(self) -> "Program":
        return self

    def __exit__(self, *exc) -> None:
        self.kill()

    # window ------------------------------------------------------------------------------
    def window(self, title: str | None = None, timeout: float = TIMEOUT) -> Window:
        """The program's visible top-level window (with exactly this title, if given)."""
        return self.session.display.find_window(title, pid=self.pid, timeout=timeout, alive=self._still_running)

    def _still_running(self) -> None:
        """Raises ProgramExited once the program has ended: its window can no longer appear."""
        rc = self.proc.poll()
        if rc is not None:
            self._exited(f"exited with status {rc} before its window appeared")

    def _exited(self, what: str) -> None:
        """Raises ProgramExited: what happened, then the program's own stderr, complete."""
        self._err_thread.join(2)
        raise ProgramExited(f"{self.args[0]} {what}; its stderr:\n"
                            f"{self.stderr.decode(errors='replace').strip()[-4000:]}")

    def _check_sanitizer(self) -> None:
        if not self._sanitizer_checked and _SANITIZER_REPORT.search(self._err):
            self._sanitizer_checked = True
            report = self.stderr.decode(errors="replace")
            self.session.sanitizer_reports.append(f"{' '.join(self.args)} (pid {self.pid}):\n{report[-6000:]}")
            procs.log(f"sanitizer report from pid {self.pid}:\n{report[-6000:]}")

    def _desc(self) -> str:
        err = self.stderr.decode(errors="replace").strip()
        return f"{' '.join(self.args)} (pid {self.pid}, status {self.proc.poll()}); stderr: {err[-2000:]!r}"
