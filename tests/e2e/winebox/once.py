"""What a test run makes once for all its pytest workers (the prefix they
copy, the packages): the first worker that needs it makes it in a folder
they share, under a lock; the others wait for it and use it."""

from __future__ import annotations

import contextlib
import fcntl
import os
import shutil
import tempfile
from pathlib import Path
from typing import Callable

SHARED = "BRISOVA_E2E_SHARED"   # names the shared folder; the workers inherit it
DONE = ".made"


def share() -> Path | None:
    """A shared folder for this run, unless the process that started this
    one made it; returns the folder made here (to remove with unshare), or None."""
    if os.environ.get(SHARED):
        return None
    folder = Path(tempfile.mkdtemp(prefix="brisova-e2e-"))
    os.environ[SHARED] = str(folder)
    return folder


def unshare(folder: Path | None) -> None:
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
        os.environ.pop(SHARED, None)


def made_once(name: str, make: Callable[[Path], None]) -> Path:
    """The folder `name` in the shared folder, made by `make(folder)` the first
    time it is asked for; a make that failed is tried again by the next."""
    shared = Path(os.environ.get(SHARED) or share())
    folder = shared / name
    with open(shared / f"{name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (folder / DONE).exists():
            with contextlib.suppress(FileNotFoundError):
                shutil.rmtree(folder)
            folder.mkdir()
            make(folder)
            (folder / DONE).touch()
    return folder
