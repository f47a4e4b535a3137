"""The box's drives: R: on a RAM disk (the drive the program configures) and
N: a network drive, both RAM-backed folders; emptied between cases, and R:
made not ready on demand."""

from __future__ import annotations

import contextlib
import shutil
from pathlib import Path

from .prefix import Prefix
from .probe import Probe
from .world import DRIVE_REMOTE, NETWORK_DRIVE, RAM_DRIVE

LETTERS = (RAM_DRIVE, NETWORK_DRIVE)


class Drives:
    def __init__(self, prefix: Prefix, probe: Probe):
        self.prefix, self.probe = prefix, probe

    def check(self) -> None:
        """Both drives as a program finds them: R: and N:, N: a network drive."""
        found = self.probe.drive_letters()
        for letter in LETTERS:
            if letter.upper() not in found:
                raise RuntimeError(f"drive {letter.upper()}: did not appear (drives {sorted(found)})")
        if self.probe.drive(NETWORK_DRIVE) != (DRIVE_REMOTE, True):
            raise RuntimeError(f"drive {NETWORK_DRIVE}: is not a network drive: "
                               f"{self.probe.drive(NETWORK_DRIVE)}")

    def folder(self, letter: str = RAM_DRIVE) -> Path:
        """The host folder behind a drive (R: unless told)."""
        return self.prefix.ram_disk(letter)

    def empty(self) -> None:
        for path in sorted([*self.folder(RAM_DRIVE).iterdir(), *self.folder(NETWORK_DRIVE).iterdir()]):
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink()

    @contextlib.contextmanager
    def not_ready(self, letter: str = RAM_DRIVE):
        """The drive's folder is taken away while its letter stays: the drive
        counts among the drives (GetLogicalDrives) but its root cannot be
        opened, as a RAM disk still loading its image at boot. Yields a
        function that makes the drive ready (the folder back, at once); the
        end of the block does so too."""
        folder = self.folder(letter)
        away = folder.with_name(folder.name + ".loading")
        folder.rename(away)

        def make_ready() -> None:
            if away.exists():
                away.rename(folder)

        try:
            yield make_ready
        finally:
            make_ready()
