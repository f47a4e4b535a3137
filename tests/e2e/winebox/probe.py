"""The probe (helpers/probe.c): a small Windows program that looks at the
machine as a program does (the registry, the drives, the system's texts),
holds a file open, closes a window, or starts a program on a window station
nobody sees."""

from __future__ import annotations

import contextlib
import re
import subprocess
from pathlib import Path

from .prefix import Prefix
from .waiting import wait_until

HOLD_WAIT = 30  # seconds the probe may take to open and hold a file
HOLD_POLL = 0.05
WSF_VISIBLE = 1


class Probe:
    def __init__(self, prefix: Prefix, tools: Path):
        self.prefix = prefix
        self.exe = tools / "probe.exe"

    @property
    def path(self) -> str:
        """The probe's Windows path, for command lines that start it."""
        return self.prefix.windows_path(self.exe)

    def __call__(self, *args: str) -> str:
        return self.prefix.wine_call([str(self.exe), *args])

    def reg(self, key: str, *values: str) -> dict[str, tuple[int, bytes]] | None:
        """Values of a key under HKLM, as {name: (type, data)}; None when the key is missing."""
        lines = self("reg", key, *values).splitlines()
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
        return bytes.fromhex(self("msg", str(code)).strip()).decode("cp1252")

    def drive_letters(self) -> set[str]:
        """The letters of the drives a program finds (GetLogicalDrives)."""
        mask = int(self("drives"), 16)
        return {chr(ord("A") + bit) for bit in range(26) if mask & (1 << bit)}

    def drive(self, letter: str) -> tuple[int, bool]:
        """What a program sees of a drive: its type (GetDriveTypeA: 3 fixed,
        4 network, 1 no root) and whether its root can be opened."""
        kind, state = self("drive", f"{letter.upper()}:\\").split()
        return int(kind), state == "ready"

    def close(self, window_class: str) -> None:
        """Closes the window of that class (WM_CLOSE), as a person's Alt+F4 would."""
        answer = self("close", window_class).split()
        assert answer == ["closed"], f"no {window_class} window to close: {answer}"

    def form(self, window_class: str) -> str:
        """What a person finds on the window of that class: the id of the
        control with the keyboard focus and of the default button, as
        "focus 100, default 1" ("none" for either when there is none)."""
        return ", ".join(self("form", window_class).splitlines())

    def unseen(self, program: str) -> list[str]:
        """The command line that runs `program` (a Windows path) on a window
        station of its own, which no person sees (as at boot)."""
        return [self.path, "unseen", program]

    def check_unseen(self) -> None:
        """Whether a window station of the probe's making is invisible, as the
        runs nobody sees need; fails with what Wine reports otherwise."""
        flags = self.prefix.wine_call(self.unseen(self.path) + ["drives"]).splitlines()[0]
        if int(flags.split()[-1]) & WSF_VISIBLE:
            raise RuntimeError(f"Wine shows every window station ({flags}): the runs that "
                               f"nobody may see cannot be shown")

    @contextlib.contextmanager
    def hold(self, windows_path: str, seconds: float | None = None):
        """Holds the file open, sharing reading and writing but not deletion,
        as virus scanners and many readers do: for `seconds` from the start of
        the block, or until the block ends. Yields a function that gives,
        after the block, the Unix time in seconds at which the file was let go."""
        output = self.prefix.root / "hold.out"
        output.unlink(missing_ok=True)
        limited = [] if seconds is None else [str(round(seconds * 1000))]
        with open(output, "wb") as out:
            holder = subprocess.Popen([self.prefix.wine, str(self.exe), "hold", windows_path,
                                       *limited],
                                      env=self.prefix.env(), stdout=out, stderr=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL)

        def released() -> float:
            found = re.search(r"^released (\d+)$", output.read_text(), re.MULTILINE)
            assert found, f"{windows_path} was never let go: {output.read_text()!r}"
            return int(found.group(1)) / 1000

        try:
            wait_until(f"the probe to hold {windows_path}", output.read_text,
                       done=lambda text: text.startswith("held\n"), within=HOLD_WAIT,
                       every=HOLD_POLL,
                       hopeless=lambda: "" if holder.poll() is None else "the probe ended")
            yield released
        finally:
            if seconds is None:
                holder.kill()
            holder.wait()
