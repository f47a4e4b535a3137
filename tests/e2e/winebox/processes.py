"""The processes of a run: it leads a process group of its own, so that what
it starts (a 32-bit program's i386 half, net.exe, ...) can be found and ended."""

from __future__ import annotations

import contextlib
import os
import signal
import subprocess
from pathlib import Path


def group_members(group: int) -> list[int]:
    """The processes of a process group, from /proc."""
    members = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        with contextlib.suppress(OSError, ValueError, IndexError):
            # pid (comm) state ppid pgrp ...; comm may hold spaces.
            fields = stat.read_text().rsplit(")", 1)[1].split()
            if int(fields[2]) == group:
                members.append(int(stat.parent.name))
    return members


def prefix_processes(prefix: Path, name: str | None = None) -> list[int]:
    """The processes of Windows program `name` (e.g. conhost.exe; without
    it, every process, the Wine server too) running in the Wine prefix
    `prefix`, whatever their process group: Wine gives a program started
    with a console of its own a session of its own."""
    found = []
    for comm in Path("/proc").glob("[0-9]*/comm"):
        with contextlib.suppress(OSError):
            if name is not None and comm.read_text().strip().lower() != name.lower():
                continue
            environment = (comm.parent / "environ").read_bytes().split(b"\0")
            if f"WINEPREFIX={prefix}".encode() in environment:
                found.append(int(comm.parent.name))
    return found


def kill_group(process: subprocess.Popen) -> None:
    """Ends a run's process and what it started (it leads its own group)."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)


def process_alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1][0]
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z"
