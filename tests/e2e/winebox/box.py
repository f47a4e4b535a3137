"""The test box: a prefix with its own X display, drive R: on a RAM disk and
N: a network drive, the stand-ins and the probe, put back into the state of a
machine not set up before each case (reset). One per pytest worker.

    with WineBox.create() as box:
        box.reset(ram_disk=b"R")
        result = box.run()
"""

from __future__ import annotations

import contextlib
import re
import subprocess
import shutil
import time
from pathlib import Path

from .display import Xvfb
from .msiexec import Installer
from .prefix import Prefix
from .run import Runner
from .service import MediaServer
from .standins import StandIns, build_tools
from .world import (BUILDS, DRIVE_REMOTE, NETWORK_DRIVE, RAM_DRIVE, SERVICE_KEY, SOURCE_KEY,
                    STATE_KEYS, require_tools)

HOLD_WAIT = 30  # seconds the probe may take to open and hold a file
HOLD_POLL = 0.05


class WineBox(StandIns, MediaServer, Installer, Runner, Prefix):
    """A Wine prefix of its own with X display, drive R: on a RAM disk, the
    stand-in net.exe and the probe; reset between runs."""

    def __init__(self, root: Path | None = None, keep: bool | None = None,
                 display: str | None = None):
        # A display of its own unless one is given (a person's, to answer by hand).
        self.xvfb = None if display else Xvfb()
        super().__init__(root, display or self.xvfb.display, keep)
        self.tools = self.root / "tools"
        self.runs = self.root / "runs"
        self.build = "win32"
        self.net_override = "net.exe=n"
        self.standins: set[str] = set()  # system programs msiexec runs get stand-ins for

    @classmethod
    def create(cls, root: Path | None = None, keep: bool | None = None,
               display: str | None = None) -> "WineBox":
        require_tools("Xvfb", "xdotool", "wineserver", "x86_64-w64-mingw32-gcc")
        box = cls(root, keep, display)
        try:
            box._set_up()
        except BaseException:
            box.close()
            raise
        return box

    def _set_up(self) -> None:
        self.runs.mkdir(exist_ok=True)
        build_tools(self.tools)
        self.boot(drives=(RAM_DRIVE,), network=(NETWORK_DRIVE,))
        if self.xvfb:
            self.unmanaged_windows()
        self.drive_c("netstandin").mkdir(exist_ok=True)
        self.keep_system_net()
        self.copy_fonts()
        found = self.drives()
        for letter in (RAM_DRIVE, NETWORK_DRIVE):
            if letter.upper() not in found:
                raise RuntimeError(f"drive {letter.upper()}: did not appear (drives {sorted(found)})")
        if self.drive(NETWORK_DRIVE) != (DRIVE_REMOTE, True):
            raise RuntimeError(f"drive {NETWORK_DRIVE}: is not a network drive: "
                               f"{self.drive(NETWORK_DRIVE)}")

    def close(self) -> None:
        super().close()
        if self.xvfb:
            self.xvfb.stop()

    # -- the build under test

    def select(self, build: str) -> None:
        """Runs from now on use `build` ("win32" or "win64") and its world."""
        self.build = build

    @property
    def exe(self) -> Path:
        return BUILDS[self.build]

    @property
    def state_key(self) -> str:
        return STATE_KEYS[self.build]

    @property
    def other_state_key(self) -> str:
        """Where the other build's state would be: never written by this one."""
        return next(key for build, key in STATE_KEYS.items() if build != self.build)

    # -- the probe: what a program sees

    @property
    def probe_path(self) -> str:
        """The probe's Windows path, for command lines that start it."""
        return self.windows_path(self.tools / "probe.exe")

    def probe(self, *args: str) -> str:
        return self.wine_call([str(self.tools / "probe.exe"), *args])

    def reg(self, key: str, *values: str) -> dict[str, tuple[int, bytes]] | None:
        """Values of a key under HKLM, as {name: (type, data)}; None when the key is missing."""
        lines = self.probe("reg", key, *values).splitlines()
        if lines[0] == "key missing":
            return None
        found = {}
        for line in lines[1:]:
            parts = line.split(" ")
            if parts[1] != "missing":
                found[parts[0]] = (int(parts[1]), bytes.fromhex(parts[2] if len(parts) > 2 else ""))
        return found

    def system_text(self, code: int) -> str:
        """The system's message text for a status code, untrimmed."""
        return bytes.fromhex(self.probe("msg", str(code)).strip()).decode("cp1252")

    def drives(self) -> set[str]:
        """The letters of the drives a program finds (GetLogicalDrives)."""
        mask = int(self.probe("drives"), 16)
        return {chr(ord("A") + bit) for bit in range(26) if mask & (1 << bit)}

    def drive(self, letter: str) -> tuple[int, bool]:
        """What a program sees of a drive: its type (GetDriveTypeA: 3 fixed,
        4 network, 1 no root) and whether its root can be opened."""
        kind, state = self.probe("drive", f"{letter.upper()}:\\").split()
        return int(kind), state == "ready"

    @contextlib.contextmanager
    def file_held(self, windows_path: str, seconds: float | None = None):
        """Another program holds the file open, sharing reading and writing but
        not deletion, as virus scanners and many readers do: for `seconds` from
        the start of the block, or until the block ends. Yields a function that
        gives, after the block, the Unix time in seconds at which the file was
        let go."""
        output = self.root / "hold.out"
        output.unlink(missing_ok=True)
        limited = [] if seconds is None else [str(round(seconds * 1000))]
        with open(output, "wb") as out:
            holder = subprocess.Popen([self.wine, str(self.tools / "probe.exe"), "hold", windows_path,
                                       *limited],
                                      env=self.env(), stdout=out, stderr=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL)

        def released() -> float:
            found = re.search(r"^released (\d+)$", output.read_text(), re.MULTILINE)
            assert found, f"{windows_path} was never let go: {output.read_text()!r}"
            return int(found.group(1)) / 1000

        try:
            deadline = time.monotonic() + HOLD_WAIT
            while not output.read_text().startswith("held\n"):
                if holder.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"could not hold {windows_path}: {output.read_text()}")
                time.sleep(HOLD_POLL)
            yield released
        finally:
            if seconds is None:
                holder.kill()
            holder.wait()

    # -- the RAM disk

    def ram_disk(self, letter: str = RAM_DRIVE) -> Path:
        return super().ram_disk(letter)

    @contextlib.contextmanager
    def drive_not_ready(self, letter: str = RAM_DRIVE):
        """The drive's folder is taken away while its letter stays: the drive
        counts among the drives (GetLogicalDrives) but its root cannot be
        opened, as a RAM disk still loading its image at boot. Yields a
        function that makes the drive ready (the folder back, at once); the
        end of the block does so too."""
        folder = self.ram_disk(letter)
        away = folder.with_name(folder.name + ".loading")
        folder.rename(away)

        def make_ready() -> None:
            if away.exists():
                away.rename(folder)

        try:
            yield make_ready
        finally:
            make_ready()

    # -- state between runs

    def reset(self, ram_disk: bytes | None = None, service_start: int | None = 2) -> None:
        """A machine not set up: no state key (or one holding `ram_disk`), no event
        source registration, the service key with `service_start` (None: no key),
        drives R: and N: empty RAM disks, the stand-in net.exe that ends with 0
        (and Wine's own net.exe for the other kind of program)."""
        body = (f"[-HKEY_LOCAL_MACHINE\\Software\\Velkamo]\n"
                f"[-HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Velkamo]\n"
                f"[-HKEY_LOCAL_MACHINE\\{SOURCE_KEY}]\n"
                f"[-HKEY_LOCAL_MACHINE\\{SERVICE_KEY}]\n")
        if service_start is not None:
            body += f"\n[HKEY_LOCAL_MACHINE\\{SERVICE_KEY}]\n\"Start\"=dword:{service_start:08x}\n"
        if ram_disk is not None:
            body += (f"\n[HKEY_LOCAL_MACHINE\\{self.state_key}]\n"
                     f"\"RAMDisk\"=hex:{','.join(f'{b:02x}' for b in ram_disk)}\n")
        self.import_reg(body)
        for path in sorted([*self.ram_disk(RAM_DRIVE).iterdir(),
                            *self.ram_disk(NETWORK_DRIVE).iterdir()]):
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink()
        self.put_back_system_net()
        self.install_net_standin()
