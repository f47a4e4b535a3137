"""The benchmark's machine: the end-to-end tests' Wine prefix (one lasting
server, drive R: on a RAM disk linked before it starts) without a display,
holding both builds, their floors and the benchmark's own net.exe."""

from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

import expected
from winebox import Prefix
from winebox.world import REPO, SYSTEM_FOLDERS, TRIPLES

BENCH = REPO / "bench"
OUT = REPO / "build" / "bench"

# Each build's programs have a folder of their own, named as its programs see
# it; the 64-bit one also holds the batch file.
FOLDERS = {"win64": "Brisova", "win32": "Brisova32"}

# Wine's own processes that serve the whole session.
LASTING = {"services.exe", "winedevice.exe", "plugplay.exe",
           "svchost.exe", "rpcss.exe", "explorer.exe"}

SETTLE_LIMIT = 5.0   # seconds a run waits for the last one's processes to end
SETTLE_POLL = 0.01


def sh(args: list[str], **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(args, check=True, **kwargs)


# The stub's entry symbol as each kind's linker names it.
ENTRIES = {"win64": "NetStubStart", "win32": "_NetStubStart@0"}


def build() -> None:
    """Both presets, and the benchmark's own programs for each kind of program
    in build/bench/<build>."""
    for preset in ("win32", "win64"):
        sh(["cmake", "--preset", preset], cwd=REPO, stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", "--preset", preset], cwd=REPO, stdout=subprocess.DEVNULL)
    for build, entry in ENTRIES.items():
        gcc, out = f"{TRIPLES[build]}-w64-mingw32-gcc", OUT / build
        out.mkdir(parents=True, exist_ok=True)
        # No C run-time and no import but ExitProcess: nothing to time but a launch.
        sh([gcc, "-Wall", "-Os", "-s", "-nostdlib", f"-Wl,-e,{entry}",
            "-o", str(out / "net.exe"), str(BENCH / "netstub.c"), "-lkernel32"])
        # Built the way Brisova.exe is.
        for name in ("floor", "floor-calls"):
            sh([gcc, "-Wall", "-Wextra", "-Os", "-s", "-static", "-mwindows",
                "-o", str(out / f"{name}.exe"), str(BENCH / f"{name}.c"), "-lshell32", "-ladvapi32"])


class Machine(Prefix):
    """A prefix of its own, with its server kept alive until close()."""

    def __init__(self, keep: bool):
        # No display: a later run shows nothing, as at boot in a scheduled task.
        super().__init__(display=None, keep=keep, name="brisova-bench")
        self.ram = self.ram_disk("r")
        # Where R:'s folder is while the drive is "loading": the letter stays a
        # drive, its root cannot be opened.
        self.loading = self.ram.with_name(self.ram.name + ".loading")
        self.unsettled = 0  # runs started while the last one's processes still ran

    def env(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        return super().env({"WINEDLLOVERRIDES": "net.exe=n", **(extra or {})})

    def c(self, *parts: str) -> Path:
        return self.drive_c(*parts)

    def set_up(self) -> None:
        self.boot(drives=("r",))
        # A 32-bit program that asks for system32 gets syswow64, as on 64-bit
        # Windows, where its net.exe is a 32-bit program too.
        for build, system in SYSTEM_FOLDERS.items():
            shutil.copyfile(OUT / build / "net.exe", self.c("windows", system, "net.exe"))
            folder = self.c(FOLDERS[build])
            folder.mkdir()
            shutil.copyfile(REPO / "build" / build / "Brisova.exe", folder / "Brisova.exe")
            shutil.copyfile(OUT / build / "floor.exe", folder / "floor.exe")
            shutil.copyfile(OUT / build / "floor-calls.exe", folder / "floor-calls.exe")
            shutil.copyfile(REPO / "res" / "web.config", folder / "web.config")
        shutil.copyfile(BENCH / "later-run.cmd", self.c(FOLDERS["win64"], "later-run.cmd"))
        # Wine's null display driver: the console host that every net.exe
        # launch brings gets its hidden window from one lasting desktop
        # process, as on Windows, instead of starting a new one that fails to
        # open a display and lingers for seconds beside the next runs.
        self.wine_call(["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                        "/t", "REG_SZ", "/d", "null", "/f"])

    def state_key(self, *views: str) -> None:
        """The state key with the letter R in the registry views named ("win64",
        "win32"), and in no other."""
        key = "HKLM\\" + expected.STATE_KEY
        for build, view in (("win64", "/reg:64"), ("win32", "/reg:32")):
            if build in views:
                self.wine_call(["reg", "add", key, "/v", expected.LETTER_VALUE, "/t",
                                "REG_BINARY", "/d", b"R".hex(), "/f", view])
            else:
                # reg delete of a missing key ends with 1: not an error here.
                subprocess.run([self.wine, "reg", "delete", key, "/f", view], env=self.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)

    def settle(self) -> bool:
        """Waits until the last run's processes (net.exe, its console host,
        cmd.exe, ...) are gone, so that no run pays for the previous one's
        exit: a later run starts on a machine that is otherwise at rest.
        A run that has to start before is counted (unsettled) and reported."""
        deadline = time.monotonic() + SETTLE_LIMIT
        while self.transient_processes():
            if time.monotonic() > deadline:
                self.unsettled += 1
                return False
            time.sleep(SETTLE_POLL)
        return True

    def transient_processes(self) -> list[str]:
        marker = f"WINEPREFIX={self.prefix}".encode() + b"\0"
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                argv = (entry / "cmdline").read_bytes().split(b"\0")
                environ = (entry / "environ").read_bytes()
            except OSError:
                continue  # gone meanwhile
            if not argv[0] or marker not in environ:
                continue  # a zombie, or not of this prefix
            names = [arg.decode(errors="replace").replace("\\", "/").rsplit("/", 1)[-1].lower()
                     for arg in argv[:3]]
            # A 32-bit program runs in the i386 Wine under the emulator, whose
            # command line stays "qemu-i386 /usr/lib/wine/wine C:\\...\\prog.exe".
            if names[0].startswith("qemu-") and len(names) == 3:
                names = names[2:]
            name = names[0]
            # Windows programs, and Wine's loader while it starts one.
            windows = name.endswith(".exe") or name.startswith("wine64")
            if windows and name not in LASTING:
                found.append(name)
        return found

    def empty_drive(self) -> None:
        for entry in self.ram.iterdir():
            entry.unlink()

    def drive_loading(self) -> None:
        self.ram.rename(self.loading)

    def drive_ready(self) -> None:
        if self.loading.exists():
            self.loading.rename(self.ram)

    def close(self) -> None:
        super().close()
        if self.keep:
            print(f"kept: {self.root}")
