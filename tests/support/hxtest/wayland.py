"""Wayland: a private headless sway, what a user does through its IPC, and a raw Wayland client
for activation tokens.

sway refuses to run as root, so as root (as CI is) it runs as nobody, in a runtime folder that
only nobody (and root) can enter; the program connects by the socket's full path. Rendering is in
software (pixman) and no input devices are needed.
"""

from __future__ import annotations

import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable

from . import display, procs
from .procs import TIMEOUT, wait_until


class Sway(display.Display):
    """A headless sway for this process's windows, with its IPC for what a user would do."""

    kind = "wayland"
    USER = 65534  # nobody
    OUTPUT = "1280x800"

    def __init__(self, tmp: Path):
        # Not under `tmp`: that folder is root's alone, and sway must reach its own files.
        self.dir = Path(tempfile.mkdtemp(prefix="halvix-sway-"))
        config = self.dir / "config"
        # No Xwayland: the program speaks Wayland, and an X server here would only add start-up
        # time. Windows float at their own size, as on X11 under a stacking window manager: a
        # tiled window that is floated later commits its old size after sway's resize, and sway
        # then takes the client's size (seen in about half the runs with sway 1.7). No borders or
        # title bars: a resize asks for exactly the client's size.
        # A valid activation request focuses the window, as on the common desktops (sway's own
        # default only marks it urgent).
        config.write_text(f"output HEADLESS-1 resolution {self.OUTPUT}\nxwayland disable\n"
                          "default_border none\ndefault_floating_border none\n"
                          "for_window [shell=\".*\"] floating enable\n"
                          "focus_on_window_activation focus\n")
        cmd = ["sway", "--config", str(config)]
        if os.geteuid() == 0:
            os.chown(self.dir, self.USER, self.USER)
            os.chown(config, self.USER, self.USER)
            cmd = ["setpriv", f"--reuid={self.USER}", f"--regid={self.USER}", "--clear-groups", *cmd]
        os.chmod(self.dir, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": str(self.dir),
               "HOME": str(self.dir), "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        self._log = tempfile.TemporaryFile(dir=tmp)
        try:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log,
                                         stderr=subprocess.STDOUT, env=env, start_new_session=True)
        except FileNotFoundError:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise RuntimeError(f"{cmd[0]} is not installed (Debian packages sway, util-linux; "
                               "scripts/setup installs them)") from None
        deadline = time.monotonic() + TIMEOUT
        while True:
            sockets = [p for p in self.dir.glob("wayland-*") if not p.name.endswith(".lock")]
            ipc = list(self.dir.glob("sway-ipc.*.sock"))
            if sockets and ipc:
                self.socket, self.ipc = sockets[0], ipc[0]
                if self.msg("-t", "get_version", check=False).returncode == 0:
                    break
            if self.proc.poll() is not None or time.monotonic() > deadline:
                err = self.log()
                self.stop()
                raise RuntimeError(f"sway did not start (status {self.proc.poll()}): {err}")
            time.sleep(0.05)

    def log(self) -> str:
        self._log.seek(0)
        return self._log.read().decode(errors="replace").strip()[-3000:]

    def stop(self) -> None:
        procs.stop(self.proc)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def client_env(self) -> dict[str, str]:
        """What a Wayland client of this compositor needs, by the socket's full path."""
        return {"WAYLAND_DISPLAY": str(self.socket), "GDK_BACKEND": "wayland"}

    def add_client(self, env: dict[str, str]) -> None:
        """Makes `env` (with its own XDG_RUNTIME_DIR) a client environment of this compositor.

        The socket is linked into the client's runtime folder under a plain name: the web engine's
        sandbox binds $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY into the web process and cannot follow an
        absolute WAYLAND_DISPLAY (the web process then fails with "cannot open display").
        """
        link = Path(env["XDG_RUNTIME_DIR"]) / "wayland-0"
        if not link.exists():
            link.symlink_to(self.socket)
        env.update(self.client_env())
        env["WAYLAND_DISPLAY"] = link.name
        env.pop("DISPLAY", None)

    def activation_token(self) -> str:
        """A fresh activation token, as a launcher passes in XDG_ACTIVATION_TOKEN.

        sway 1.8 and later give one to every command they start (`exec`), tied to the seat and
        the user's focus, and honour a client's token only if the client asked for it with a
        focused surface (sway 1.10 marks the window urgent instead): that is the token a user's
        launcher hands over. sway 1.7 gives none to its commands and honours any token, so there
        a raw client's serves.
        """
        self._tokens = getattr(self, "_tokens", 0) + 1
        out = self.dir / f"token-{self._tokens}"
        # Quoted: sway would take the semicolon as the end of its own command.
        self.msg(f"exec 'printenv XDG_ACTIVATION_TOKEN >{out}.part; mv {out}.part {out}'")
        wait_until(out.exists, what="sway's exec wrote its activation token")
        token = out.read_text().strip()
        return token or activation_token(self.socket)

    def msg(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        """swaymsg ARGS against this compositor."""
        return procs.run(["swaymsg", "--socket", str(self.ipc), *args], check=check)

    def tree(self) -> dict:
        return json.loads(self.msg("-t", "get_tree", "--raw").stdout)

    def views(self) -> list[dict]:
        """Every window (view) in the tree, tiled or floating."""
        out, todo = [], [self.tree()]
        while todo:
            node = todo.pop()
            if node.get("type") in ("con", "floating_con") and "app_id" in node and node.get("pid"):
                out.append(node)
            todo += node.get("nodes", []) + node.get("floating_nodes", [])
        return out

    def find_window(self, title: str | None = None, pid: int | None = None, timeout: float = TIMEOUT,
                    alive: Callable[[], None] | None = None) -> "SwayWindow":
        if pid is None and title is None:
            raise ValueError("find_window needs a title or a pid")
        view = display.wait_for_one(
            lambda: [v for v in self.views()
                     if (pid is None or v["pid"] == pid) and (title is None or v.get("name") == title)],
            f"pid {pid}, title {title!r}", timeout, alive)
        return SwayWindow(self, view["id"])


def _wl_message(obj: int, opcode: int, *args: int | str) -> bytes:
    """One Wayland request: uint/object/new_id arguments as ints, strings as str."""
    body = b""
    for a in args:
        if isinstance(a, str):
            raw = a.encode() + b"\0"
            body += struct.pack("<I", len(raw)) + raw + b"\0" * (-len(raw) % 4)
        else:
            body += struct.pack("<I", a)
    return struct.pack("<IHH", obj, opcode, 8 + len(body)) + body


def _wl_string(body: bytes, at: int = 0) -> str:
    (n,) = struct.unpack_from("<I", body, at)
    return body[at + 4:at + 4 + n - 1].decode()


def activation_token(socket_path: Path | str) -> str:
    """A fresh xdg-activation token from the compositor at `socket_path`, as a launcher gets one
    for a program it starts (a raw Wayland client: the protocol is small, and no Python binding
    is needed). Sway issues it without a seat or serial; it is valid for a single activation."""
    DISPLAY, REGISTRY, SYNC, ACTIVATION, TOKEN = 1, 2, 3, 4, 5
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(TIMEOUT)
        sock.connect(str(socket_path))
        sock.sendall(_wl_message(DISPLAY, 1, REGISTRY) + _wl_message(DISPLAY, 0, SYNC))
        buf, token, bound = b"", None, False
        while token is None:
            chunk = sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection before giving a token")
            buf += chunk
            while len(buf) >= 8:
                obj, opcode, size = struct.unpack_from("<IHH", buf)
                if len(buf) < size:
                    break
                body, buf = buf[8:size], buf[size:]
                if obj == DISPLAY and opcode == 0:  # error(object, code, message)
                    raise RuntimeError(f"Wayland error: {_wl_string(body, 8)}")
                if obj == REGISTRY and opcode == 0 and _wl_string(body, 4) == "xdg_activation_v1":
                    (name,) = struct.unpack_from("<I", body)
                    # bind(name, interface, version, new id); then get_activation_token, commit.
                    sock.sendall(_wl_message(REGISTRY, 0, name, "xdg_activation_v1", 1, ACTIVATION) +
                                 _wl_message(ACTIVATION, 1, TOKEN) + _wl_message(TOKEN, 3))
                    bound = True
                elif obj == SYNC and opcode == 0 and not bound:
                    raise RuntimeError("the compositor offers no xdg_activation_v1")
                elif obj == TOKEN and opcode == 0:  # done(token)
                    token = _wl_string(body)
        return token


class SwayWindow(display.Window):
    """A window under sway, addressed by its container id; what a user does goes through IPC."""

    def __init__(self, sway: Sway, con_id: int):
        self.wid = str(con_id)
        self.sway = sway
        self.con_id = con_id
        self._asked: tuple[int, int] | None = None

    def node(self) -> dict:
        for v in self.sway.views():
            if v["id"] == self.con_id:
                return v
        raise AssertionError(f"window {self.con_id} is gone")

    def name(self) -> str:
        return self.node().get("name") or ""

    def app_id(self) -> str | None:
        return self.node().get("app_id")

    def size(self) -> tuple[int, int]:
        rect = self.node()["window_rect"]  # the client's area, without sway's border
        return rect["width"], rect["height"]

    def min_size(self) -> tuple[int, int] | None:
        raise NotImplementedError("sway does not report a window's minimum size; resize it instead")

    def close(self, missing_ok: bool = False) -> None:
        """What a user's close does under sway: `kill` asks the client to close its window."""
        self.sway.msg(f"[con_id={self.con_id}]", "kill", check=not missing_ok)

    def resize(self, width: int, height: int) -> None:
        """Asks for this size, as a user's drag does (sway applies the client's minimum)."""
        self._asked = (width, height)
        self.sway.msg(f"[con_id={self.con_id}]", "resize", "set", "width", f"{width}px",
                      "height", f"{height}px")

    def wait_size(self, want: tuple[int, int], timeout: float = TIMEOUT) -> tuple[int, int]:
        """Polls the size until it equals `want` or the time-out passes, and repeats the last resize every half second, as a dragging
        user's stream of sizes does: a request that arrives while the client still commits an
        earlier size is overridden by that commit (sway 1.7 follows a floating client's size;
        seen in about one run in five)."""
        deadline = time.monotonic() + timeout
        next_ask = time.monotonic() + 0.5
        while (got := self.size()) != want and time.monotonic() < deadline:
            if self._asked and time.monotonic() > next_ask:
                self.resize(*self._asked)
                next_ask = time.monotonic() + 0.5
            time.sleep(0.05)
        return got

    def screenshot(self, path: Path | str) -> Path:
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        r = self.node()["rect"]
        procs.run(["grim", "-g", f"{r['x']},{r['y']} {r['width']}x{r['height']}", str(path)],
                  env={**os.environ, **self.sway.client_env()})
        return path

