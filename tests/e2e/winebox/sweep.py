"""What a test run's boxes start on the machine (an Xvfb, a Wine server and
its programs, a RAM disk, a prefix of a gigabyte), swept after a worker was
killed: each box notes it in the run's shared folder (winebox.once) when it
is made and takes the note back once it has closed; when the run ends, the
test command ends the processes that a note left behind names, by their
process ids, and removes its RAM disk and prefix, keeping the box's records
(runs/, calls.log, probe.err)."""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import signal
from pathlib import Path

from . import once
from .prefix import keep_records_only
from .processes import prefix_processes

NOTES = "boxes"   # the folder of notes in the shared folder


def note(xvfb: int | None, root: Path, prefix: Path, ram_root: Path) -> Path | None:
    """Notes a box in the run's shared folder, if there is one; returns the note."""
    shared = os.environ.get(once.SHARED)
    if not shared:
        return None
    folder = Path(shared) / NOTES
    folder.mkdir(exist_ok=True)
    path = folder / f"{os.getpid()}-{root.name}.json"
    path.write_text(json.dumps({"xvfb": xvfb, "root": str(root), "prefix": str(prefix),
                                "ram_root": str(ram_root)}))
    return path


def program_of(pid: int) -> str:
    with contextlib.suppress(OSError):
        return Path(Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode()).name
    return ""


def sweep(shared: Path) -> list[str]:
    """Ends and removes what the notes left in `shared` name; says what it swept."""
    swept = []
    for path in sorted((shared / NOTES).glob("*.json")):
        box = json.loads(path.read_text())
        ended = [pid for pid in prefix_processes(Path(box["prefix"]))]
        if box["xvfb"] and program_of(box["xvfb"]) == "Xvfb":
            ended.append(box["xvfb"])
        for pid in ended:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(box["ram_root"], ignore_errors=True)
        keep_records_only(Path(box["root"]))
        swept.append(f"{box['root']}: ended {sorted(ended)}, removed its RAM disk and prefix, "
                     f"kept its records")
        path.unlink()
    return swept
