"""A throwaway 64-bit Wine prefix of its own: booted once, served by one
lasting wineserver (so that each program starts at once), with drives mapped
on RAM-backed folders under /dev/shm. The ground that the test box, the
benchmark and the sandbox all stand on."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from .world import wine_loader

SERVER_LINGER = 300   # seconds the server outlives its last process
BOOT_TIMEOUT = 180    # seconds wineboot may take to make the prefix
CALL_TIMEOUT = 60     # seconds a plain Wine call may take


class Prefix:
    """`display` is the X display programs get; None runs them with none."""

    def __init__(self, root: Path | None = None, display: str | None = None,
                 keep: bool | None = None, name: str = "brisova-wine"):
        self.keep = bool(os.environ.get("BRISOVA_KEEP_PREFIX")) if keep is None else keep
        self.root = Path(root or tempfile.mkdtemp(prefix=f"{name}-"))
        self.root.mkdir(parents=True, exist_ok=True)
        self.prefix = self.root / "prefix"
        # /dev/shm is RAM-backed: a drive mapped on it is a real RAM disk.
        self.ram_root = Path(tempfile.mkdtemp(prefix=f"{name}-ramdisk-", dir="/dev/shm"))
        self.display = display
        self.wine = wine_loader()
        self.server_started = False

    # -- environment and plain Wine calls

    def env(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WINEDLLOVERRIDES")}
        if self.display:
            env["DISPLAY"] = self.display
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEARCH="win64",
                   WINELOADER=self.wine)
        env.update(extra or {})
        return env

    def wine_call(self, args: list[str], timeout: float = CALL_TIMEOUT,
                  extra: dict[str, str] | None = None) -> str:
        """Runs a Windows program to its end and returns its standard output.

        Output goes through files: Wine's long-lived helper processes would
        keep a pipe open and the call would never see its end."""
        with tempfile.TemporaryFile(dir=self.root) as out:
            done = subprocess.run([self.wine, *args], env=self.env(extra), stdout=out,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                  timeout=timeout)
            out.seek(0)
            text = out.read().decode("cp1252", errors="replace")
        if done.returncode != 0:
            raise RuntimeError(f"{args} ended with {done.returncode}: {text}")
        return text

    def server(self, *args: str) -> None:
        subprocess.run(["wineserver", *args], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=CALL_TIMEOUT)

    # -- life cycle

    def boot(self, drives: tuple[str, ...] = (), network: tuple[str, ...] = ()) -> None:
        """Makes the prefix with each of `drives` (and `network`, typed as
        network drives) mapped on an empty RAM-backed folder.

        Wine's mount manager learns the drive letters when it starts, and only
        then do they count as existing drives (GetLogicalDrives): the links are
        made before the server starts. A drive's type comes from the registry
        (HKLM\\Software\\Wine\\Drives), also read at the start: with network
        drives the server starts again once the type is written."""
        devices = self.prefix / "dosdevices"
        devices.mkdir(parents=True)
        self.drive_c().mkdir()
        (devices / "c:").symlink_to("../drive_c")
        (devices / "z:").symlink_to("/")
        for letter in (*drives, *network):
            self.ram_disk(letter).mkdir()
            self.map_drive(letter, self.ram_disk(letter))
        self.server("-p", str(SERVER_LINGER))
        self.server_started = True
        self.wine_call(["wineboot", "-i"], timeout=BOOT_TIMEOUT,
                       extra={"WINEDLLOVERRIDES": "mscoree,mshtml="})
        if network:
            self.import_reg("[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\n" +
                            "".join(f'"{letter}:"="network"\n' for letter in network))
            self.restart_server()

    def restart_server(self) -> None:
        for args in (["-k"], ["-w"], ["-p", str(SERVER_LINGER)]):
            self.server(*args)

    def close(self) -> None:
        if self.server_started:
            self.server("-k")
            self.server("-w")
        shutil.rmtree(self.ram_root, ignore_errors=True)
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # -- paths and drives

    def drive_c(self, *parts: str) -> Path:
        return self.prefix.joinpath("drive_c", *parts)

    def windows_path(self, path: Path) -> str:
        """The Windows name of a host file, as Wine gives it to the program."""
        path = Path(path).resolve()
        try:
            return "C:\\" + "\\".join(path.relative_to(self.drive_c().resolve()).parts)
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    def host_path(self, windows_path: str) -> Path:
        """The host file behind a C: or Z: path."""
        drive, rest = windows_path[:2].upper(), windows_path[3:].replace("\\", "/")
        roots = {"C:": self.drive_c(), "Z:": Path("/")}
        return roots[drive] / rest

    def ram_disk(self, letter: str) -> Path:
        return self.ram_root / letter.lower()

    def map_drive(self, letter: str, target: Path) -> None:
        link = self.prefix / "dosdevices" / f"{letter.lower()}:"
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(target)

    # -- registry

    def import_reg(self, body: str) -> None:
        """Imports registry text (keys and values; [-KEY] deletes a key)."""
        path = self.root / "import.reg"
        path.write_text("REGEDIT4\n\n" + body.replace("\n", "\r\n"), encoding="cp1252")
        self.wine_call(["regedit", "/s", self.windows_path(path)])

    def copy_fonts(self) -> None:
        """Wine's own fonts (Tahoma for dialogs, Marlett for the caption
        buttons) are not picked up from the package here; in the prefix they are."""
        for font in Path("/usr/share/wine/fonts").glob("*.ttf"):
            shutil.copy(font, self.drive_c("windows", "Fonts"))

    def unmanaged_windows(self) -> None:
        """With no window manager, Wine draws captions and frames itself."""
        self.import_reg('[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n')
