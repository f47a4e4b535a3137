"""An X display of the box's own (Xvfb) and what a person does on it
(xdotool: find a window, click it, type), plus screenshots (imagemagick)."""

from __future__ import annotations

import dataclasses
import os
import shutil
import subprocess
from pathlib import Path

SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768
# Seconds an xdotool call may take; one that takes longer (a busy machine's X
# server) is ended and has found nothing, or done nothing: "not yet", which
# the caller's wait looks again at, or its answer gives again.
XDOTOOL_TIMEOUT = 10
KEY_DELAY_MS = 40     # between typed characters, as a quick typist


@dataclasses.dataclass
class Window:
    id: str
    title: str
    x: int
    y: int
    width: int
    height: int


class Xvfb:
    """A private X server; its display number is chosen by the server itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Screen:
    """xdotool and imagemagick on one display."""

    def __init__(self, display: str):
        self.display = display

    def env(self) -> dict[str, str]:
        return dict(os.environ, DISPLAY=self.display)

    def xdotool(self, *args: str) -> str:
        """xdotool's output; empty when it did not end within XDOTOOL_TIMEOUT."""
        try:
            return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                                  text=True, timeout=XDOTOOL_TIMEOUT).stdout
        except subprocess.TimeoutExpired:
            return ""

    def visible_windows(self, pid: int) -> list[str]:
        return self.xdotool("search", "--onlyvisible", "--pid", str(pid)).split()

    def geometry(self, wid: str) -> dict[str, str]:
        return dict(line.split("=", 1) for line in
                    self.xdotool("getwindowgeometry", "--shell", wid).split())

    def window(self, wid: str) -> Window:
        geometry = self.geometry(wid)
        return Window(wid, self.xdotool("getwindowname", wid).rstrip("\n"),
                      int(geometry.get("X", 0)), int(geometry.get("Y", 0)),
                      int(geometry.get("WIDTH", 0)), int(geometry.get("HEIGHT", 0)))

    def click(self, window: Window) -> None:
        """Clicks just inside the window's top-left corner, where it is now."""
        where = self.geometry(window.id)
        x, y = int(where.get("X", window.x)), int(where.get("Y", window.y))
        self.xdotool("mousemove", str(x + 3), str(y + 3), "click", "1")

    def type(self, text: str) -> None:
        self.xdotool("type", "--delay", str(KEY_DELAY_MS), text)

    def key(self, keysym: str) -> None:
        self.xdotool("key", keysym)

    def screenshot(self, target: Path, window: Window | None = None) -> None:
        """The screen, or cut to the window, frame and caption included."""
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(target)], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if window is not None:
            crop = f"{window.width}x{window.height}+{window.x}+{window.y}"
            subprocess.run(["convert", str(target), "-crop", crop, "+repage", str(target)],
                           check=True)

    def record(self, listing: Path, picture: Path) -> None:
        """What the screen showed, for a look after a failure."""
        lines = [f"{wid} {self.xdotool('getwindowname', wid).strip()!r} {self.geometry(wid)}"
                 for wid in self.xdotool("search", "--onlyvisible", "--name", ".+").split()]
        listing.write_text("\n".join(lines) + "\n")
        if shutil.which("import"):
            self.screenshot(picture)
