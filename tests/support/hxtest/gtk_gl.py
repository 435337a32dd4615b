"""How to start GTK 4 without GL, for the version installed here.

GTK 4.8 (Debian 12) reads `GDK_DEBUG=gl-disable`; GTK 4.16 moved the switch to `GDK_DISABLE=gl`
and answers the old value with "Unrecognized value" on standard error (GTK 4.18, Debian 13).
The version is asked of the library itself, so this holds on any distribution.

`python3 gtk_gl.py` prints the setting as NAME=VALUE, for shell scripts.
"""
import ctypes
import os
import functools


@functools.cache
def gtk_version() -> tuple[int, int]:
    gtk = ctypes.CDLL("libgtk-4.so.1")
    return gtk.gtk_get_major_version(), gtk.gtk_get_minor_version()


def off() -> dict[str, str]:
    """The environment that turns GL off in GTK (and so in the web view's compositing)."""
    return {"GDK_DISABLE": "gl"} if gtk_version() >= (4, 16) else {"GDK_DEBUG": "gl-disable"}


def for_tests() -> dict[str, str | None]:
    """What the tests' programs get: GL off, unless HALVIX_E2E_GL=on asks for GTK's default (so
    that a suite can be run as a machine with GL, software or not, would run it)."""
    return default() if os.environ.get("HALVIX_E2E_GL") == "on" else off()


def default() -> dict[str, None]:
    """The environment that leaves GTK's GL as it is: both switches removed (None = unset)."""
    return {"GDK_DISABLE": None, "GDK_DEBUG": None}


if __name__ == "__main__":
    for name, value in off().items():
        print(f"{name}={value}")
