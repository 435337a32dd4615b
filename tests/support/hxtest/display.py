"""Where the program's windows are shown: one interface over X11 (x11.py: a private Xvfb, or the
desktop's display) and Wayland (wayland.py: a private headless sway).

A test speaks to the Display and the Window it hands out, never to the display system itself:
the same case runs on either, and what a user does (close, resize) goes through the display's
own means (WM_DELETE_WINDOW on X11, sway's IPC on Wayland).
"""

from __future__ import annotations

import contextlib
import time
from pathlib import Path
from typing import Callable

from .procs import TIMEOUT


class Window:
    """A top-level window of the program, as the display system shows it."""

    def name(self) -> str:
        """The title."""
        raise NotImplementedError

    def size(self) -> tuple[int, int]:
        raise NotImplementedError

    def wait_size(self, want: tuple[int, int], timeout: float = TIMEOUT) -> tuple[int, int]:
        """Polls the size until it equals `want` or the time-out passes; returns the last size."""
        raise NotImplementedError

    def min_size(self) -> tuple[int, int] | None:
        """The minimum size the program asks for, where the display system reports it."""
        raise NotImplementedError

    def resize(self, width: int, height: int) -> None:
        """Asks for a new size, as a user's drag does (the window manager applies the minimum)."""
        raise NotImplementedError

    def close(self, missing_ok: bool = False) -> None:
        """Asks the window to close as a user's click on its close button does. With missing_ok,
        a window that is already gone (a race the caller wants) is no error."""
        raise NotImplementedError

    def screenshot(self, path: Path | str) -> Path:
        raise NotImplementedError


class Display:
    """A display the tests' programs connect to. Started by its constructor, ended by stop()."""

    kind = ""  # "x11" or "wayland"

    def add_client(self, env: dict[str, str]) -> None:
        """Makes `env` (which has its own HOME and XDG_RUNTIME_DIR) a client environment of this
        display: GTK picks this display and no other."""
        raise NotImplementedError

    def find_window(self, title: str | None = None, pid: int | None = None, timeout: float = TIMEOUT,
                    alive: Callable[[], None] | None = None) -> Window:
        """The one visible top-level window of this process and/or with exactly this title.

        Waits for it up to `timeout`, calling `alive` between looks: it raises when waiting longer
        is pointless (the program has exited)."""
        raise NotImplementedError

    def window_manager(self) -> contextlib.AbstractContextManager:
        """`with display.window_manager():` a window manager runs meanwhile (it enforces size
        hints, activates and stacks windows). A compositor is one already."""
        return contextlib.nullcontext(self)

    def stop(self) -> None:
        pass


def wait_for_one(look: Callable[[], list], what: str, timeout: float = TIMEOUT,
                 alive: Callable[[], None] | None = None):
    """Calls look() until it finds something, calling `alive` before each look; what it finds
    must be exactly one window, which is returned. `what` names the search in failures."""
    deadline = time.monotonic() + timeout
    while True:
        if alive is not None:
            alive()
        found = look()
        if found:
            if len(found) != 1:
                raise AssertionError(f"expected one window ({what}), found {len(found)}: {found!r}")
            return found[0]
        if time.monotonic() > deadline:
            raise AssertionError(f"no window ({what}) within {timeout:g} s")
        time.sleep(0.05)
