"""X11: a private Xvfb (or the desktop's display), openbox when a test needs a window manager,
the program's windows read with xdotool, xprop and xwininfo, and the clipboard as another X
client sees it (xclip).

No window manager is needed to read a window or to close it as a user would: the close helper
(tests/support/wmclose.c) sends WM_DELETE_WINDOW. Size hints are enforced only by a window
manager, so tests of them run openbox (window_manager()).
"""

from __future__ import annotations

import os
import re
import select
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable

from . import display, namespaces, procs
from .procs import TIMEOUT


def reachable(name: str) -> bool:
    """Whether an X client here can talk to display `name` (from inside the network namespace
    only the server's socket file is reachable, not its abstract socket)."""
    env = {**os.environ, "DISPLAY": name}
    return procs.run(["xprop", "-root", "-len", "0", "_NET_SUPPORTING_WM_CHECK"], check=False, env=env).returncode == 0


# Where Debian's X servers write their compiled keymaps.
XKM_DIR = "/var/lib/xkb"


class Xvfb:
    """A private X server; its number is chosen by the server itself (-displayfd)."""

    def __init__(self, log_dir: Path, screen: str = "1280x800x24"):
        # -noreset: by default the server resets when its last client leaves, and a client that
        # connects during the reset is dropped ("unable to open display").
        cmd = ["Xvfb", "-displayfd", "", "-nolisten", "tcp", "-noreset", "-screen", "0", screen]
        if namespaces.inside():
            # X servers of parallel test files would otherwise share the socket folder (and the
            # engine's sandboxed web process connects through the socket file): each namespace
            # gets a folder of its own, and with it display numbers of its own, so no lock files.
            Path("/tmp/.X11-unix").mkdir(mode=0o1777, exist_ok=True)
            procs.run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", "/tmp/.X11-unix"])
            cmd.append("-nolock")
            # The server compiles its keymap to /var/lib/xkb/server-NUMBER.xkm, reads it back and
            # removes it: two servers of the same number starting at once would read each other's
            # half-written or removed file ("XKB: Failed to compile keymap"). A folder of its own.
            Path(XKM_DIR).mkdir(parents=True, exist_ok=True)
            procs.run(["mount", "-t", "tmpfs", "-o", "mode=755,size=1m", "tmpfs", XKM_DIR])
        r, w = os.pipe()
        cmd[2] = str(w)
        # A file, not a pipe: nobody reads the server's chatter while it runs.
        self._log = tempfile.TemporaryFile(dir=log_dir)
        try:
            self.proc = subprocess.Popen(
                cmd, pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=self._log, start_new_session=True)
        except FileNotFoundError:
            os.close(r)
            os.close(w)
            raise RuntimeError("Xvfb is not installed (Debian package xvfb; scripts/setup installs it)") from None
        os.close(w)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    self.stop()
                    raise RuntimeError(f"Xvfb gave no display number within {TIMEOUT:g} s")
                chunk = os.read(r, 32)
                if not chunk:
                    self.proc.wait(TIMEOUT)
                    self._log.seek(0)
                    err = self._log.read().decode(errors="replace").strip()
                    self._log.close()
                    raise RuntimeError(f"Xvfb ended before it was ready ({self.proc.returncode}): {err}")
                number += chunk
        finally:
            os.close(r)
        self.name = f":{int(number)}"

    def stop(self) -> None:
        procs.stop(self.proc)
        self._log.close()


class X11Display(display.Display):
    """The tests' X display: a private Xvfb, or an existing display given by name (the demo uses
    the desktop's). Its name is exported as DISPLAY in this process too, for the X tools the
    tests run themselves (xdotool, xprop)."""

    kind = "x11"

    def __init__(self, tmp: Path, name: str | None = None):
        self._tmp = tmp
        self.server = None if name else Xvfb(tmp)
        self.name = name or self.server.name
        self._clipboard_owners: list[ClipboardOwner] = []
        os.environ["DISPLAY"] = self.name
        os.environ.pop("WAYLAND_DISPLAY", None)

    @property
    def server_pid(self) -> int | None:
        """The private X server's pid (None on an existing display)."""
        return self.server.proc.pid if self.server else None

    def stop(self) -> None:
        for owner in self._clipboard_owners:
            owner.stop()
        if self.server:
            self.server.stop()

    def add_client(self, env: dict[str, str]) -> None:
        env["DISPLAY"] = self.name
        # With a stray WAYLAND_DISPLAY GTK may try Wayland.
        env["GDK_BACKEND"] = "x11"
        env.pop("WAYLAND_DISPLAY", None)
        if "XAUTHORITY" not in env and os.path.exists(os.path.expanduser("~/.Xauthority")):
            env["XAUTHORITY"] = os.path.expanduser("~/.Xauthority")  # the client's HOME is its own

    def find_window(self, title: str | None = None, pid: int | None = None, timeout: float = TIMEOUT,
                    alive: Callable[[], None] | None = None) -> "X11Window":
        # The toolkit's hidden leader window carries the same title and pid: only mapped ones count.
        cmd = ["xdotool", "search", "--all", "--onlyvisible"]
        if pid is not None:
            cmd += ["--pid", str(pid)]
        if title is not None:
            cmd += ["--name", f"^{re.escape(title)}$"]
        if pid is None and title is None:
            raise ValueError("find_window needs a title or a pid")
        wid = display.wait_for_one(lambda: procs.run(cmd, timeout=10, check=False).stdout.split(),  # status 1: none yet
                                   " ".join(cmd[3:]), timeout, alive)
        win = X11Window(wid.decode())
        if title is not None and win.name() != title:  # the regex is a search, this is exact
            raise AssertionError(f"window {win.wid} is named {win.name()!r}, not {title!r}")
        return win

    def window_manager(self) -> "WindowManager":
        return WindowManager(self._tmp)

    def visible_windows(self) -> list[str]:
        """Ids of every viewable top-level window on the display, popups and menus included (in
        decimal, as X11Window.wid): what a user sees, whichever process owns it."""
        out = procs.run(["xwininfo", "-root", "-children"]).stdout.decode(errors="replace")
        ids = re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)
        # A window may go between the two looks: xwininfo then fails, and it is not viewable.
        return [str(int(w, 16)) for w in ids
                if "IsViewable" in procs.run(["xwininfo", "-id", w], check=False).stdout.decode(errors="replace")]

    def clipboard_owner(self, text: str) -> "ClipboardOwner":
        """`with display.clipboard_owner("text") as owner:` another X client owns CLIPBOARD and
        serves `text`, as an application does after the user copied there. It ends at the end
        of the block, or when the display stops."""
        owner = ClipboardOwner(self, text)
        self._clipboard_owners.append(owner)
        return owner

    def clipboard_text(self) -> str | None:
        """What CLIPBOARD holds now, as another application would paste it (None: nothing)."""
        res = procs.run(["xclip", "-selection", "clipboard", "-o"], check=False, timeout=10,
                        env={**os.environ, "DISPLAY": self.name})
        return res.stdout.decode(errors="replace") if res.returncode == 0 else None


class ClipboardOwner:
    """An X client (xclip) that owns CLIPBOARD and serves one text; see
    X11Display.clipboard_owner()."""

    def __init__(self, display: X11Display, text: str):
        try:
            self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-i"],
                                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True,
                                         env={**os.environ, "DISPLAY": display.name})
        except FileNotFoundError:
            raise RuntimeError("xclip is not installed (Debian package xclip; scripts/setup installs it)") from None
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        try:
            procs.wait_until(lambda: display.clipboard_text() == text, what="the clipboard owner serves its text")
        except BaseException:
            self.stop()
            raise

    def owns(self) -> bool:
        """Whether it still owns the clipboard: xclip ends once another client takes it."""
        return self.proc.poll() is None

    def stop(self) -> None:
        procs.stop(self.proc)

    def __enter__(self) -> "ClipboardOwner":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


class WindowManager:
    """`with display.window_manager():` openbox runs on the display meanwhile."""

    def __init__(self, tmp: Path):
        self._tmp = tmp

    def __enter__(self):
        home = Path(tempfile.mkdtemp(prefix="openbox-", dir=self._tmp))
        env = {**os.environ, "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
               "XDG_CACHE_HOME": str(home / ".cache"), "XDG_DATA_HOME": str(home / ".local/share")}
        self._log = tempfile.TemporaryFile(dir=self._tmp)
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        # Ready once it has claimed the screen: the EWMH check window appears on the root.
        deadline = time.monotonic() + TIMEOUT
        while b"_NET_SUPPORTING_WM_CHECK(WINDOW)" not in procs.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self._log.seek(0)
                err = self._log.read().decode(errors="replace").strip()
                self.__exit__()
                raise RuntimeError(f"openbox did not start (status {self.proc.poll()}): {err}")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        procs.stop(self.proc)
        self._log.close()


class X11Window(display.Window):
    def __init__(self, wid: str):
        self.wid = wid

    def __repr__(self) -> str:
        return f"<X11Window {self.wid}>"

    def prop(self, name: str) -> str:
        """`xprop -id WID NAME`, as it prints it (e.g. 'WM_CLASS(STRING) = "a", "b"')."""
        return procs.run(["xprop", "-id", self.wid, name]).stdout.decode("utf-8", "replace")

    def size(self) -> tuple[int, int]:
        out = procs.run(["xwininfo", "-id", self.wid]).stdout.decode()
        w = re.search(r"^\s*Width:\s*(\d+)", out, re.M)
        h = re.search(r"^\s*Height:\s*(\d+)", out, re.M)
        return int(w.group(1)), int(h.group(1))

    def wait_size(self, want: tuple[int, int], timeout: float = TIMEOUT) -> tuple[int, int]:
        deadline = time.monotonic() + timeout
        while (got := self.size()) != want and time.monotonic() < deadline:
            time.sleep(0.05)
        return got

    def min_size(self) -> tuple[int, int] | None:
        """The program-specified minimum size from WM_NORMAL_HINTS, or None."""
        m = re.search(r"program specified minimum size: (\d+) by (\d+)", self.prop("WM_NORMAL_HINTS"))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def name(self) -> str:
        """_NET_WM_NAME, the UTF-8 title."""
        out = self.prop("_NET_WM_NAME").rstrip("\n")
        m = re.fullmatch(r'_NET_WM_NAME\(UTF8_STRING\) = (?:"(.*)")?', out, re.S)
        if not m:
            raise AssertionError(f"no _NET_WM_NAME on {self.wid}: {out!r}")
        return re.sub(r'\\(.)', r'\1', m.group(1) or "")

    def fullscreen(self) -> bool:
        """Whether _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN (set by a window manager)."""
        return "_NET_WM_STATE_FULLSCREEN" in self.prop("_NET_WM_STATE")

    def screenshot(self, path: Path | str) -> Path:
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        procs.run(["import", "-window", self.wid, str(path)])
        return path

    def close(self, missing_ok: bool = False) -> None:
        procs.run([procs.built("HALVIX_WMCLOSE"), self.wid], check=not missing_ok)

    def resize(self, width: int, height: int) -> None:
        procs.run(["xdotool", "windowsize", self.wid, str(width), str(height)])
