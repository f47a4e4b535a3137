"""What a run must leave behind, written out independently of the program."""
import struct
import sys
from pathlib import Path

from winebox import (REG_BINARY, REG_DWORD, REG_SZ, SOURCE_KEY, Event, Launch,
                     read_message_table, render_message)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from expected import WEB_CONFIG  # noqa: E402  (re-exported for the tests)


LABEL_FILE = ".windows-label"     # where Wine keeps a drive's volume label
LABEL = b"HLSDrive\n"

NET_EXE = r"C:\windows\system32\net.exe"

BAD_LETTER = "Bad drive letter or drive doesn't exist"

# Seconds a later run waits at most for its drive to become ready, a run for
# the media server to leave a pending state (start or stop) after net.exe has
# given up on it, and a run for another program to let go of web.config.
DRIVE_WAIT = 120
SERVICE_WAIT = 30
REPLACE_WAIT = 10

SUCCESS = Event(type=4, category=1, id=1, strings=[], data_size=0, has_sid=False)


def failure(class_name: str, message: str) -> Event:
    """The warning event of a failed run: class name and message, 4 bytes of data."""
    return Event(type=2, category=1, id=2, strings=[class_name, message], data_size=4,
                 has_sid=False)


def stop() -> Launch:
    return Launch(NET_EXE, "stop UMediaServer", 5)     # SW_SHOW


def start() -> Launch:
    return Launch(NET_EXE, "start UMediaServer", 6)    # SW_MINIMIZE


def stray_files(drive: Path) -> list[str]:
    """What lies in a drive's root besides web.config and the volume label."""
    return sorted(path.name for path in drive.iterdir()
                  if path.name not in ("web.config", LABEL_FILE))


def dword(value: int) -> tuple[int, bytes]:
    return (REG_DWORD, struct.pack("<I", value))


def binary(data: bytes) -> tuple[int, bytes]:
    return (REG_BINARY, data)


def trimmed(text: str) -> str:
    """A system text as a failure message carries it: no trailing line break,
    blanks or full stops."""
    return text.rstrip("".join(map(chr, range(0x21))) + ".")


def check_registration(box, exe_windows_path: str) -> None:
    """The event source names the running executable, with one terminating NUL."""
    values = box.reg(SOURCE_KEY, "EventMessageFile", "TypesSupported")
    assert values == {
        "EventMessageFile": (REG_SZ, exe_windows_path.encode("cp1252") + b"\0"),
        "TypesSupported": dword(6),
    }


def viewer_text(box, event: Event) -> str:
    """The event as the Event Viewer shows it: its id's text in the message
    table of the file that the registration names, %1 and %2 filled in."""
    (_, data), = box.reg(SOURCE_KEY, "EventMessageFile").values()
    table = read_message_table(box.host_path(data.rstrip(b"\0").decode("cp1252")))
    return render_message(table[event.id], event.strings)
