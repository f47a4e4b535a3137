"""Reading Wine's debug trace of a run: the events it wrote, the message boxes
and prompts it showed, what its prompt's edit box was sent. Plain text in,
plain values out: testable on saved traces, without Wine."""

from __future__ import annotations

import bisect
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


# A line's stamp (+timestamp, +pid): Wine's tick count (milliseconds of the
# machine's raw monotonic clock, time.CLOCK_MONOTONIC_RAW, kept in 32 bits,
# so it wraps every 2^32 ms, about 49.7 days) written as seconds to the
# millisecond, then the process id.
_STAMP = re.compile(r"^\s*(\d+)\.(\d{3}):([0-9a-f]+):[0-9a-f]+:")
TICK_WRAP = 1 << 32   # milliseconds


def tick_of(clock: float) -> int:
    """A moment of the traces' clock (seconds, winebox.trace_clock()) as the
    tick count a trace line made then carries."""
    return round(clock * 1000) % TICK_WRAP


def seconds_between(earlier: int, later: int) -> float:
    """Seconds from tick `earlier` to tick `later` (negative when `later`
    comes first), modulo 2^32 ms: right across a wrap of the tick count, for
    moments less than 24 days apart."""
    ms = (later - earlier) % TICK_WRAP
    return (ms - TICK_WRAP if ms >= TICK_WRAP // 2 else ms) / 1000


@dataclasses.dataclass
class Line:
    tick: int      # the stamp, in milliseconds modulo 2^32
    text: str      # what follows the stamp


def process_lines(trace: str, exe_name: str) -> list[list[Line]]:
    """The stamped lines of each process that loaded `exe_name` (e.g.
    net.exe), from that load on, in the order the processes loaded it."""
    loaded = re.compile(r':loaddll:\w+ Loaded L"(?:[^"]*\\\\)?' + re.escape(exe_name) + '"',
                        re.IGNORECASE)
    processes: dict[str, list[Line]] = {}
    for text in trace.splitlines():
        stamp = _STAMP.match(text)
        if not stamp:
            continue
        pid = stamp.group(3)
        if pid not in processes and loaded.search(text):
            processes[pid] = []
        if pid in processes:
            processes[pid].append(Line(int(stamp.group(1)) * 1000 + int(stamp.group(2)),
                                       text[stamp.end():]))
    return list(processes.values())


def program_lines(trace: str, exe_name: str) -> list[Line]:
    """The stamped lines of the program's own process: the one that loaded
    `exe_name` (e.g. Brisova.exe), from that load on; not what Wine wrote
    before it (start.exe, Wine's loader) nor what other processes (net.exe,
    explorer.exe) wrote."""
    processes = process_lines(trace, exe_name)
    return processes[0] if processes else []


_EDIT_LINE = re.compile(r"(?:EDIT_WindowProc hwnd (\w+), msg 0x|EditWndProc_common hwnd=(\w+) msg=)"
                        r"([0-9a-f]+)\b")
_BOX_SHOWN = "trace:msgbox:MSGBOX_OnInit"


def person_waits(lines: list[Line]) -> list[tuple[int, int]]:
    """The stretches (first and last tick) in which the program waited for a
    person, each from one of its own lines to another: a prompt from its
    edit box getting the keyboard focus to the edit box's end, a message box
    from its start to its EndDialog. One left open runs to the last line."""
    waits, opened = [], {}
    for line in lines:
        edit = _EDIT_LINE.search(line.text)
        if edit:
            window, code = edit.group(1) or edit.group(2), edit.group(3)
            if code == WM_SETFOCUS and window not in opened:
                opened[window] = line.tick
            elif code == WM_NCDESTROY and window in opened:
                waits.append((opened.pop(window), line.tick))
        elif _BOX_SHOWN in line.text:
            opened.setdefault("box", line.tick)
        elif _DIALOG_ENDED in line.text and "box" in opened:
            waits.append((opened.pop("box"), line.tick))
    return waits + [(start, lines[-1].tick) for start in opened.values()]


# What the program launches and waits for without a time limit: while it
# runs, the program's one thread sits in WaitForSingleObject.
LAUNCHED = "net.exe"


def launch_waits(lines: list[Line], launched: list[list[Line]]) -> list[tuple[int, int]]:
    """The stretches (first and last tick) in which the program waited for a
    process it launched, each from the program's last line before that
    process's first to its first line after that process's last: the time
    of the launched tool (a stand-in, or Wine's net.exe and the service it
    starts), not the program's. One still running at the program's end runs
    to its last line."""
    if not lines:
        return []
    first = lines[0].tick
    offsets = [seconds_between(first, line.tick) for line in lines]
    waits = []
    for process in launched:
        began = seconds_between(first, process[0].tick)
        ended = seconds_between(first, process[-1].tick)
        before = bisect.bisect_right(offsets, began) - 1
        after = bisect.bisect_left(offsets, ended)
        if before >= 0:
            waits.append((lines[before].tick, lines[min(after, len(lines) - 1)].tick))
    return waits


@dataclasses.dataclass
class ProgramTime:
    """The program's own time, read from its own trace lines alone. Its span
    runs from its first line (Wine loading its executable, before any call
    of its own) to its last; the stretches in which a window waited for a
    person (person_waits) or the program waited for net.exe (launch_waits)
    are taken out. The harness's clock measures
    nothing of it, so 0 <= took <= span holds whatever the machine's load;
    what Wine does before the program's process starts, and after its last
    line, does not count."""
    first: int                        # the first line's tick
    span_ms: int
    waits: list[tuple[int, int]]      # milliseconds after the first line, within the span

    @property
    def span(self) -> float:
        return self.span_ms / 1000

    @property
    def waited(self) -> float:
        """Seconds in which a window waited for a person, overlaps counted once."""
        total = reached = 0
        for start, end in sorted(self.waits):
            start = max(start, reached)
            if end > start:
                total += end - start
                reached = end
        return total / 1000

    @property
    def took(self) -> float:
        return self.span - self.waited


def program_time(trace: str, exe_name: str) -> ProgramTime | None:
    """None when the trace has no line of the program's process."""
    lines = program_lines(trace, exe_name)
    if not lines:
        return None
    first = lines[0].tick
    span = round(seconds_between(first, lines[-1].tick) * 1000)

    def offset(tick: int) -> int:
        return min(max(round(seconds_between(first, tick) * 1000), 0), span)

    waits = person_waits(lines) + launch_waits(lines, process_lines(trace, LAUNCHED))
    return ProgramTime(first, span, sorted((offset(start), offset(end)) for start, end in waits))


# The program's tries at what it waits for, as the file channel shows them:
# web.config's replacement (the new file renamed over it) and a look at a
# drive's root.
REPLACE_TRY = re.compile(r'trace:file:MoveFileWithProgressW \(L"[A-Z]:\\\\web\.config\.[^"]*",'
                         r'L"[A-Z]:\\\\web\.config"')
DRIVE_TRY = re.compile(r'trace:file:GetFileAttributesW L"[A-Z]:\\\\"$')


def ticks_of(lines: list[Line], pattern: re.Pattern) -> list[int]:
    """The ticks of the program's lines that match `pattern` (REPLACE_TRY, DRIVE_TRY)."""
    return [line.tick for line in lines if pattern.search(line.text)]
