"""Reading Wine's debug trace of a run: the events it wrote, the message boxes
and prompts it showed, what its prompt's edit box was sent. Plain text in,
plain values out: testable on saved traces, without Wine."""

from __future__ import annotations

import dataclasses
import re

_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def unquote_wstr(text: str) -> str:
    """The string behind Wine's debugstr_w rendering, e.g. L"R:\\web.config"."""
    if not (text.startswith('L"') and text.endswith('"')):
        raise ValueError(f"not a traced wide string: {text!r}")
    body, out, i = text[2:-1], [], 0
    while i < len(body):
        char = body[i]
        if char != "\\":
            out.append(char)
            i += 1
        elif body[i + 1] == "x":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        else:
            out.append(_ESCAPES[body[i + 1]])
            i += 2
    return "".join(out)


@dataclasses.dataclass
class Event:
    type: int
    category: int
    id: int
    strings: list[str]
    data_size: int
    has_sid: bool


_REPORT_EVENT = re.compile(
    r"ReportEventA \((\w+),0x(\w+),0x(\w+),0x(\w+),(\w+),0x(\w+),0x(\w+),")
_EVENT_STRING = re.compile(r":eventlog:ReportEventW (L\".*\")$")
_MSGBOX = re.compile(r"trace:msgbox:MSGBOX_OnInit (L\".*\")$")
_EDIT_CREATED = re.compile(r"trace:edit:EDIT_WM_Create (L\".*\")$")
# The edit control traces its messages in one of two forms, depending on
# whether the common controls' or the window system's own control is in use.
_EDIT_WINDOW_CREATE = re.compile(
    r"EDIT_WindowProc hwnd (\w+), msg 0x1,|EditWndProc_common hwnd=(\w+) msg=1 \(")
_DIALOG_ENDED = "trace:dialog:EndDialog"

WM_SETFOCUS, WM_KILLFOCUS, WM_NCDESTROY = "7", "8", "82"  # as the edit trace writes them


def parse_events(trace: str) -> list[Event]:
    events: list[Event] = []
    pending = 0
    for line in trace.splitlines():
        match = _REPORT_EVENT.search(line)
        if match:
            _, etype, category, event_id, sid, count, size = match.groups()
            events.append(Event(int(etype, 16), int(category, 16), int(event_id, 16), [],
                                int(size, 16), int(sid, 16) != 0))
            pending = int(count, 16)
            continue
        match = _EVENT_STRING.search(line)
        if match and pending:
            events[-1].strings.append(unquote_wstr(match.group(1)))
            pending -= 1
    return events


def message_boxes(trace: str) -> list[str]:
    return [unquote_wstr(m.group(1)) for m in map(_MSGBOX.search, trace.splitlines()) if m]


def prompts(trace: str) -> list[str]:
    """The initial text of every edit box created, i.e. of every prompt shown."""
    return [unquote_wstr(m.group(1)) for m in map(_EDIT_CREATED.search, trace.splitlines()) if m]


def dialogs_ended(trace: str) -> int:
    return trace.count(_DIALOG_ENDED)


def last_edit_window(trace: str) -> str | None:
    """The window handle of the edit box created last."""
    created = [a or b for a, b in _EDIT_WINDOW_CREATE.findall(trace)]
    return created[-1] if created else None


def edit_messages(trace: str, edit: str | None, codes: tuple[str, ...]) -> list[str]:
    """The messages with the given hex codes sent to edit box `edit`, in order."""
    found = re.findall(rf"(?:EDIT_WindowProc hwnd {edit}, msg 0x|"
                       rf"EditWndProc_common hwnd={edit} msg=)([0-9a-f]+)\b", trace)
    return [code for code in found if code in codes]


def refused_by(msi_trace: str) -> str | None:
    """The launch condition that refused an msiexec run, from Wine's msi trace."""
    checked = msi_trace.rpartition("Checking launch conditions")[2].partition("Performing action")[0]
    found = re.search(r'MSI_EvaluateConditionW 0 <- (L".*")$', checked, re.MULTILINE)
    return unquote_wstr(found.group(1)) if found else None


# A line's stamp (+timestamp, +pid): seconds of the machine's raw monotonic
# clock (time.CLOCK_MONOTONIC_RAW) to the millisecond, then the process id.
_STAMP = re.compile(r"^\s*(\d+\.\d{3}):([0-9a-f]+):[0-9a-f]+:")


def program_span(trace: str, exe_name: str) -> tuple[float, float] | None:
    """The times of the first and the last line of the program's own process
    (the one that loaded `exe_name`, e.g. Brisova.exe): from its start to its
    last call, without Wine's start of it or what other processes (start.exe,
    explorer.exe, net.exe) wrote. None when no such process is in the trace."""
    loaded = re.compile(r':loaddll:\w+ Loaded L"(?:[^"]*\\\\)?' + re.escape(exe_name) + '"',
                        re.IGNORECASE)
    pid = first = last = None
    for line in trace.splitlines():
        stamp = _STAMP.match(line)
        if not stamp:
            continue
        if pid is None and loaded.search(line):
            pid, first = stamp.group(2), float(stamp.group(1))
        if pid is not None and stamp.group(2) == pid:
            last = float(stamp.group(1))
    return None if pid is None else (first, last)
