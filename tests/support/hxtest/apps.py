"""A host application's folder: a program copied beside an Info.plist, which is where libhxgeo
looks for the usage string (the folder of /proc/self/exe)."""

from __future__ import annotations

import plistlib
import shutil
import tempfile
from pathlib import Path


def app_dir(program: str | Path, info: dict | list | None = None, *, fmt=plistlib.FMT_XML,
            raw: bytes | None = None, folder: str | Path | None = None, name: str | None = None) -> Path:
    """Copies `program` (as `name`, else under its own name) into `folder` (a new temporary
    folder if None), beside an Info.plist holding `info` in `fmt`, or the bytes `raw`, or none
    at all. Returns the copy's path; the caller removes the folder."""
    folder = Path(folder) if folder is not None else Path(tempfile.mkdtemp(prefix="hx-app-"))
    exe = folder / (name or Path(program).name)
    shutil.copy2(program, exe)
    if raw is not None:
        (folder / "Info.plist").write_bytes(raw)
    elif info is not None:
        with open(folder / "Info.plist", "wb") as f:
            plistlib.dump(info, f, fmt=fmt)
    return exe
