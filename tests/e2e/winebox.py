"""Running the real Brisova.exe under Wine, and looking at what it did.

One WineBox is a throwaway Wine prefix with its own X display (Xvfb), a
RAM-backed directory mapped as a drive, the stand-in net.exe and a small probe
program for the registry, all built here from tests/e2e/helpers with the
x86-64 mingw compiler. Runs are watched through the platform: Wine's debug
trace (events, message boxes, the prompt's edit box), the registry, the files
on the drive and the stand-in's log. Dialogs are answered with xdotool the way
a person would: click the window to activate it, then type.

Used by the end-to-end tests (conftest.py), the screenshot script and anyone
who needs a prepared prefix, e.g. a benchmark:

    with WineBox.create() as box:
        box.reset(ram_disk=b"R")
        result = box.run()
"""

from __future__ import annotations

import contextlib
import dataclasses
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable

REPO = Path(__file__).resolve().parents[2]
HELPERS = Path(__file__).resolve().parent / "helpers"

# The shipped 32-bit release and its 64-bit twin, both run on a 64-bit Windows;
# BRISOVA_BUILD_ROOT names another folder holding win32/ and win64/ builds.
BUILD_ROOT = Path(os.environ.get("BRISOVA_BUILD_ROOT", REPO / "build"))
BUILDS = {name: BUILD_ROOT / name / "Brisova.exe" for name in ("win32", "win64")}

# Where each build's state key lands, named as the 64-bit system (and regedit)
# sees it: a 32-bit program's HKLM\Software is HKLM\Software\WOW6432Node.
STATE_KEYS = {"win32": r"Software\WOW6432Node\Velkamo\Brisova",
              "win64": r"Software\Velkamo\Brisova"}
SOURCE_KEY = r"SYSTEM\CurrentControlSet\Services\Eventlog\Application\Oskavel"
SERVICE_KEY = r"SYSTEM\CurrentControlSet\Services\UMediaServer"

REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4

# System programs that msiexec runs get a stand-in for. Started by their full
# path, Wine takes the file in the system folder, a stand-in once installed,
# unless told to take its own (=b).
STANDIN_PROGRAMS = ("reg", "sc", "schtasks")

# Events (with their strings), message boxes (shown and ended) and the prompt's
# edit box (its initial text, focus and end).
TRACE_CHANNELS = ("fixme+advapi,warn+eventlog,trace+eventlog,trace+msgbox,trace+dialog,"
                  "trace+edit")

HANG_LIMIT = 60.0  # seconds a run may take before it is killed as hung

NETWORK_DRIVE = "n"  # mapped as a network drive in every box
DRIVE_REMOTE = 4     # GetDriveTypeA's answer for a network drive


def wine_loader() -> str:
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("Wine is not installed (wine64)")


def require_tools(*names: str) -> None:
    missing = [name for name in names if not shutil.which(name)]
    if missing:
        raise RuntimeError("missing tools: " + ", ".join(missing))


# ---------------------------------------------------------------- Wine trace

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


# ----------------------------------------------------- the program's messages

def read_message_table(exe: Path) -> dict[int, str]:
    """Message id -> text, from the RT_MESSAGETABLE resource id 1 of a PE file."""
    data = exe.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size

    def offset_of(rva: int) -> int:
        for i in range(sections):
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise ValueError(f"RVA {rva:#x} is in no section")

    base = offset_of(rsrc_rva)

    def entries(directory: int):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    def find(directory: int, wanted: int | None) -> int:
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        raise KeyError(wanted)

    types = base
    names = base + (find(types, 11) & 0x7FFFFFFF)
    languages = base + (find(names, 1) & 0x7FFFFFFF)
    leaf = base + find(languages, None)
    rva, size = struct.unpack_from("<II", data, leaf)
    block_data = data[offset_of(rva):offset_of(rva) + size]

    messages = {}
    (blocks,) = struct.unpack_from("<I", block_data, 0)
    for b in range(blocks):
        low, high, at = struct.unpack_from("<III", block_data, 4 + 12 * b)
        for message_id in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", block_data, at)
            raw = block_data[at + 4:at + length]
            text = raw.decode("utf-16-le" if flags & 1 else "cp1252")
            messages[message_id] = text.split("\0", 1)[0]
            at += length
    return messages


def render_message(template: str, strings: list[str]) -> str:
    """%1, %2, ... replaced as the Event Viewer does."""
    return re.sub(r"%(\d+)", lambda m: strings[int(m.group(1)) - 1], template)


# ---------------------------------------------------------------- X display

class Xvfb:
    """A private X server; its display number is chosen by the server itself."""

    def __init__(self, size: str = "1024x768x24"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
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


# ---------------------------------------------------------------- answering

@dataclasses.dataclass
class Step:
    """One window to answer: a "prompt" or a message "box", and the keys."""
    kind: str
    keys: list[tuple[str, str]]  # ("type", text) or ("key", keysym)
    shot: Path | None = None
    before: Callable[[], None] | None = None  # done once the window shows, before the keys


def answer(text: str, shot: Path | None = None, before: Callable[[], None] | None = None) -> Step:
    """Replace the prompt's selected text with `text` and press OK (Enter)."""
    keys = [("type", text)] if text else [("key", "BackSpace")]
    return Step("prompt", keys + [("key", "Return")], shot, before)


def dismiss_prompt(key: str = "Escape", shot: Path | None = None) -> Step:
    return Step("prompt", [("key", key)], shot)


def close_box(shot: Path | None = None) -> Step:
    return Step("box", [("key", "Return")], shot)


@dataclasses.dataclass(frozen=True)
class Launch:
    """One start of the stand-in net.exe: how it was named, its arguments and
    the show mode it was given (wShowWindow)."""
    program: str
    arguments: str
    show: int


@dataclasses.dataclass
class Window:
    id: str
    title: str
    x: int
    y: int
    width: int
    height: int


@dataclasses.dataclass
class RunResult:
    exit_code: int | None
    hung: bool
    trace: str
    windows: list[Window]       # the windows answered, in order
    unanswered: list[Step]      # steps whose window never came
    unexpected: list[str]       # prompts or boxes that came without a step
    failure: str                # why the first unanswered step failed
    trace_path: Path
    elapsed: float              # seconds from the launch to the end


    @property
    def events(self) -> list[Event]:
        return parse_events(self.trace)

    @property
    def boxes(self) -> list[str]:
        return message_boxes(self.trace)

    @property
    def prompts(self) -> list[str]:
        return prompts(self.trace)

    def describe(self) -> str:
        return (f"trace={self.trace_path} exit={self.exit_code} hung={self.hung} "
                f"unanswered={self.unanswered} "
                f"failure={self.failure!r} "
                f"unexpected={self.unexpected} events={self.events} boxes={self.boxes} "
                f"prompts={self.prompts} windows={self.windows} elapsed={self.elapsed:.1f}")


class Answerer:
    """Answers the windows of one running program on an X display, following
    its Wine trace (which needs the channels msgbox and edit at trace level)."""

    def __init__(self, display: str, pid: int, alive: Callable[[], bool], trace_path: Path,
                 screenshot: Callable[[Window, Path], None] | None = None):
        self.display, self.pid, self.alive, self.trace_path = display, pid, alive, trace_path
        self.screenshot = screenshot
        self.seen = {"prompt": 0, "box": 0}
        self.used_windows: set[str] = set()
        self.windows: list[Window] = []
        self.failure = ""
        self.edit: str | None = None  # the current prompt's edit box

    def trace(self) -> str:
        return self.trace_path.read_text(errors="replace")

    def counts(self) -> dict[str, int]:
        text = self.trace()
        return {"prompt": len(prompts(text)), "box": len(message_boxes(text))}

    def wait_for(self, kind: str, deadline: float) -> bool:
        while time.monotonic() < deadline:
            if self.counts()[kind] > self.seen[kind]:
                self.seen[kind] += 1
                return True
            if not self.alive():
                return False
            time.sleep(0.05)
        return False

    def xdotool(self, *args: str) -> str:
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=20).stdout

    def find_window(self, deadline: float) -> Window | None:
        while time.monotonic() < deadline and self.alive():
            found = []
            # The program's own windows only: a console that net.exe opens may
            # flash up at the same moment.
            for wid in self.own_windows():
                if wid in self.used_windows:
                    continue
                geometry = self.geometry(wid)
                width, height = int(geometry.get("WIDTH", 0)), int(geometry.get("HEIGHT", 0))
                title = self.xdotool("getwindowname", wid).rstrip("\n")
                # Skip the hidden application window (1x1).
                if 40 <= width < 1000 and 40 <= height < 700:
                    found.append(Window(wid, title, int(geometry["X"]), int(geometry["Y"]),
                                        width, height))
            if found:
                return max(found, key=lambda w: int(w.id))
            time.sleep(0.1)
        return None

    def own_windows(self) -> list[str]:
        """Visible windows of the run's process group. A 32-bit program is a
        process of its own in that group: the 64-bit loader hands it over to
        the i386 half of Wine."""
        windows = []
        for pid in {self.pid, *_group_members(self.pid)}:
            windows += self.xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
        return windows

    def edit_messages(self, codes: tuple[str, ...]) -> list[str]:
        """The messages with the given hex codes sent to this prompt's edit box."""
        found = re.findall(rf"(?:EDIT_WindowProc hwnd {self.edit}, msg 0x|"
                           rf"EditWndProc_common hwnd={self.edit} msg=)([0-9a-f]+)\b",
                           self.trace())
        return [code for code in found if code in codes]

    def edit_has_focus(self) -> bool:
        """Whether the edit box holds the keyboard focus ("7" gained, "8" lost),
        and keeps it a moment."""
        focus = self.edit_messages(("7", "8"))
        if not focus or focus[-1] != "7":
            return False
        time.sleep(0.3)
        return self.edit_messages(("7", "8")) == focus

    def closed(self, step: Step) -> bool:
        if step.kind == "box":
            return self.trace().count("trace:dialog:EndDialog") >= self.seen["box"]
        return bool(self.edit_messages(("82",)))  # WM_NCDESTROY

    def wait_closed(self, step: Step, seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.closed(step) or not self.alive():
                return True
            time.sleep(0.1)
        return False

    def geometry(self, wid: str) -> dict[str, str]:
        return dict(line.split("=", 1) for line in
                    self.xdotool("getwindowgeometry", "--shell", wid).split())

    def click(self, window: Window) -> None:
        """Clicks just inside the window's top-left corner, where it is now."""
        where = self.geometry(window.id)
        x, y = int(where.get("X", window.x)), int(where.get("Y", window.y))
        self.xdotool("mousemove", str(x + 3), str(y + 3), "click", "1")

    def activate(self, step: Step, window: Window) -> bool:
        """No window manager: a click activates the window, as a person's would.
        The prompt is clicked until its edit box has the keyboard focus for good."""
        if step.kind == "box":
            self.click(window)
            time.sleep(0.3)
            return True
        for _ in range(5):
            self.click(window)
            for _ in range(10):
                time.sleep(0.1)
                if self.edit_has_focus():
                    return True
        self.failure = "the prompt's edit box never got the keyboard focus"
        return False

    def press(self, keys: list[tuple[str, str]]) -> None:
        for kind, value in keys:
            if kind == "type":
                self.xdotool("type", "--delay", "40", value)
            else:
                self.xdotool("key", value)
            time.sleep(0.1)

    def act(self, step: Step, deadline: float) -> bool:
        if not self.wait_for(step.kind, deadline):
            self.failure = f"no {step.kind} came"
            return False
        created = [a or b for a, b in _EDIT_WINDOW_CREATE.findall(self.trace())]
        self.edit = created[-1] if created else None
        window = self.find_window(deadline)
        if window is None:
            self.failure = f"the {step.kind} never showed a window"
            return False
        self.used_windows.add(window.id)
        self.windows.append(window)
        # A click or key that comes before Wine has the window ready is lost:
        # the window gets a moment first, and the answer is given again (the
        # text selected anew) as long as the window stays open.
        time.sleep(0.5)
        if step.before:
            step.before()
        for attempt in range(4):
            if not self.activate(step, window):
                return False
            if attempt == 0 and step.shot is not None and self.screenshot is not None:
                self.screenshot(window, step.shot)
            again = [("key", "Home"), ("key", "shift+End")] if attempt and step.kind == "prompt" else []
            self.press(again + step.keys)
            if self.wait_closed(step, 3):
                return True
        self.failure = f"the {step.kind} did not close"
        return False

    def record_screen(self) -> None:
        """What the screen showed when answering went wrong, beside the trace."""
        listing = []
        for wid in self.xdotool("search", "--onlyvisible", "--name", ".+").split():
            listing.append(f"{wid} {self.xdotool('getwindowname', wid).strip()!r} "
                           f"{self.geometry(wid)}")
        self.trace_path.with_suffix(".windows").write_text("\n".join(listing) + "\n")
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", str(self.trace_path.with_suffix(".png"))],
                           env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- the prefix

def _group_members(group: int) -> list[int]:
    """The processes of a process group, from /proc."""
    members = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        with contextlib.suppress(OSError, ValueError, IndexError):
            # pid (comm) state ppid pgrp ...; comm may hold spaces.
            fields = stat.read_text().rsplit(")", 1)[1].split()
            if int(fields[2]) == group:
                members.append(int(stat.parent.name))
    return members


def _kill_group(process: subprocess.Popen) -> None:
    """Ends a run's process and what it started (it leads its own group)."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)


class WineBox:
    """A Wine prefix of its own with X display, drive R: on a RAM disk, the
    stand-in net.exe and the probe; one per session, reset between runs."""

    def __init__(self, root: Path, display: Xvfb, ram_root: Path, keep: bool):
        self.root = root
        self.prefix = root / "prefix"
        self.tools = root / "tools"
        self.runs = root / "runs"
        self.xvfb = display
        self.ram_root = ram_root
        self.keep = keep
        self.wine = wine_loader()
        self.run_count = 0
        self.net_override = "net.exe=n"
        self.standins: set[str] = set()  # system programs msiexec runs get stand-ins for
        self.build = "win32"

    # -- life cycle

    @classmethod
    def create(cls, root: Path | None = None, keep: bool | None = None) -> "WineBox":
        require_tools("Xvfb", "xdotool", "wineserver", "x86_64-w64-mingw32-gcc")
        keep = bool(os.environ.get("BRISOVA_KEEP_PREFIX")) if keep is None else keep
        root = Path(root or tempfile.mkdtemp(prefix="brisova-wine-"))
        root.mkdir(parents=True, exist_ok=True)
        # /dev/shm is RAM-backed: the drive mapped on it is a real RAM disk.
        ram_root = Path(tempfile.mkdtemp(prefix="brisova-ramdisk-", dir="/dev/shm"))
        display = Xvfb()
        box = cls(root, display, ram_root, keep)
        try:
            box._set_up()
        except BaseException:
            box.close()
            raise
        return box

    def _set_up(self) -> None:
        self.runs.mkdir(exist_ok=True)
        self.tools.mkdir(exist_ok=True)
        self._build_tools()
        self.prefix.mkdir()
        # Keep one server for the whole session: each program then starts at once.
        subprocess.run(["wineserver", "-p", "300"], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wine_call(["wineboot", "-i"], timeout=180,
                       extra={"WINEDLLOVERRIDES": "mscoree,mshtml="})
        # With no window manager, Wine draws captions and frames itself.
        self.import_reg('[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n')
        self.drive_c("netstandin").mkdir(exist_ok=True)
        # Wine's own fonts (Tahoma for dialogs, Marlett for the caption buttons)
        # are not picked up from the package here; in the prefix they are.
        for font in Path("/usr/share/wine/fonts").glob("*.ttf"):
            shutil.copy(font, self.drive_c("windows", "Fonts"))
        # Wine's mount manager learns the drive letters when it starts, and only
        # then do they count as existing drives (GetLogicalDrives): map R: and
        # start the server again. Letters mapped later reach the files but are
        # not existing drives.
        self.ram_disk("r").mkdir()
        self.map_drive("r", self.ram_disk("r"))
        # N: is a network drive: Wine takes a drive's type from its registry
        # (HKLM\Software\Wine\Drives) when the server starts.
        self.ram_disk(NETWORK_DRIVE).mkdir()
        self.map_drive(NETWORK_DRIVE, self.ram_disk(NETWORK_DRIVE))
        self.import_reg(f'[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\n'
                        f'"{NETWORK_DRIVE}:"="network"\n')
        self._restart_server()
        found = self.drives()
        for letter in ("R", NETWORK_DRIVE.upper()):
            if letter not in found:
                raise RuntimeError(f"drive {letter}: did not appear (drives {sorted(found)})")
        if self.drive(NETWORK_DRIVE) != (DRIVE_REMOTE, True):
            raise RuntimeError(f"drive {NETWORK_DRIVE}: is not a network drive: "
                               f"{self.drive(NETWORK_DRIVE)}")

    def _restart_server(self) -> None:
        for args in (["-k"], ["-w"], ["-p", "300"]):
            subprocess.run(["wineserver", *args], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    def close(self) -> None:
        if self.prefix.exists():
            subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            subprocess.run(["wineserver", "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        self.xvfb.stop()
        shutil.rmtree(self.ram_root, ignore_errors=True)
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self) -> "WineBox":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # -- environment and plain Wine calls

    def x_env(self) -> dict[str, str]:
        env = dict(os.environ)
        env["DISPLAY"] = self.xvfb.display
        return env

    def env(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        env = self.x_env()
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEARCH="win64")
        env.pop("WINEDLLOVERRIDES", None)
        env.update(extra or {})
        return env

    def wine_call(self, args: list[str], timeout: float = 60,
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

    def _build_tools(self) -> None:
        for name in ("netstandin", "probe", "mediasvc"):
            subprocess.run(["x86_64-w64-mingw32-gcc", "-Wall", "-Os", "-s", "-o",
                            str(self.tools / f"{name}.exe"), str(HELPERS / f"{name}.c"),
                            "-ladvapi32", "-luser32"], check=True)
        # A DLL can only be loaded into a program of its own kind; a stand-in
        # for a system program goes into each kind's system folder.
        for build, triple in (("win32", "i686"), ("win64", "x86_64")):
            subprocess.run([f"{triple}-w64-mingw32-gcc", "-Wall", "-Os", "-s", "-shared", "-o",
                            str(self.tools / f"planted-{build}.dll"), str(HELPERS / "planted.c")],
                           check=True)
            for standin in ("recordingstandin", "scstandin"):
                subprocess.run([f"{triple}-w64-mingw32-gcc", "-Wall", "-Os", "-s", "-o",
                                str(self.tools / f"{standin}-{triple}.exe"),
                                str(HELPERS / f"{standin}.c"), "-ladvapi32"], check=True)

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

    # -- paths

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

    # -- registry

    def import_reg(self, body: str) -> None:
        """Imports registry text (keys and values; [-KEY] deletes a key)."""
        path = self.root / "import.reg"
        path.write_text("REGEDIT4\n\n" + body.replace("\n", "\r\n"), encoding="cp1252")
        self.wine_call(["regedit", "/s", self.windows_path(path)])

    def reg(self, key: str, *values: str) -> dict[str, tuple[int, bytes]] | None:
        """Values of a key under HKLM, as {name: (type, data)}; None when the key is missing."""
        lines = self.wine_call([str(self.tools / "probe.exe"), "reg", key, *values]).splitlines()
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
        raw = self.wine_call([str(self.tools / "probe.exe"), "msg", str(code)]).strip()
        return bytes.fromhex(raw).decode("cp1252")

    @contextlib.contextmanager
    def file_locked(self, windows_path: str):
        """Another program holds the file open without sharing while the block runs."""
        output = self.root / "lock.out"
        output.unlink(missing_ok=True)
        with open(output, "wb") as out:
            holder = subprocess.Popen([self.wine, str(self.tools / "probe.exe"), "lock", windows_path],
                                      env=self.env(), stdout=out, stderr=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while output.read_text() != "locked\n":
                if holder.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"could not lock {windows_path}: {output.read_text()}")
                time.sleep(0.05)
            yield
        finally:
            holder.kill()
            holder.wait()

    # -- the RAM disk

    def ram_disk(self, letter: str = "r") -> Path:
        return self.ram_root / letter.lower()

    def drives(self) -> set[str]:
        """The letters of the drives a program finds (GetLogicalDrives)."""
        mask = int(self.wine_call([str(self.tools / "probe.exe"), "drives"]), 16)
        return {chr(ord("A") + bit) for bit in range(26) if mask & (1 << bit)}

    def drive(self, letter: str) -> tuple[int, bool]:
        """What a program sees of a drive: its type (GetDriveTypeA: 3 fixed,
        4 network, 1 no root) and whether its root can be opened."""
        kind, state = self.wine_call([str(self.tools / "probe.exe"), "drive",
                                      f"{letter.upper()}:\\"]).split()
        return int(kind), state == "ready"

    @contextlib.contextmanager
    def drive_not_ready(self, letter: str = "r"):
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

    def map_drive(self, letter: str, target: Path) -> None:
        link = self.prefix / "dosdevices" / f"{letter.lower()}:"
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(target)

    # -- the stand-in net.exe

    @property
    def net_exe(self) -> Path:
        """The file a program of the selected build gets for C:\\windows\\system32\\net.exe:
        a 32-bit one is redirected to SysWOW64."""
        folder = "syswow64" if self.build == "win32" else "system32"
        return self.drive_c("windows", folder, "net.exe")

    def install_net_standin(self) -> None:
        shutil.copyfile(self.tools / "netstandin.exe", self.net_exe)
        self.net_override = "net.exe=n"   # the file on disk, not Wine's builtin

    def remove_net(self) -> None:
        self.net_exe.unlink(missing_ok=True)
        self.net_override = "net.exe="    # and no builtin in its place

    def set_net_exit(self, forward: bool = False, **codes: int) -> None:
        """Exit codes of the stand-in per verb, e.g. set_net_exit(stop=2).
        With `forward` it first passes each of these verbs on to the real
        service (without waiting for it), as Windows' net.exe does before it
        gives up on a service that takes long."""
        then = " service" if forward else ""
        self.drive_c("netstandin", "control.txt").write_text(
            "".join(f"{verb} {code}{then}\n" for verb, code in codes.items()))

    def net_launches(self) -> list[Launch]:
        """Every launch of the stand-in, in order."""
        log = self.drive_c("netstandin", "log.txt")
        launches = []
        for line in log.read_text().splitlines() if log.exists() else []:
            show, command = line.split("\t", 1)
            if command.startswith('"'):
                program, _, arguments = command[1:].partition('"')
            else:
                program, _, arguments = command.partition(" ")
            launches.append(Launch(program, arguments.strip(), int(show.removeprefix("show="))))
        return launches

    # -- a real media server service and Wine's own net.exe

    def use_system_net(self) -> None:
        """Runs launch Wine's own net.exe (of the program's kind) until the next reset."""
        self.net_override = "net.exe=b"

    @contextlib.contextmanager
    def real_service(self, running: bool = True, mode: str = ""):
        """UMediaServer as a real service (the stand-in service program), starting
        automatically; removed again when the block ends. `mode` makes it slow
        to start or stop (see helpers/mediasvc.c)."""
        self.import_reg(f"[-HKEY_LOCAL_MACHINE\\{SERVICE_KEY}]\n")
        self.drive_c("umediaserver").mkdir(exist_ok=True)
        self.drive_c("umediaserver", "service.log").unlink(missing_ok=True)
        shutil.copyfile(self.tools / "mediasvc.exe", self.drive_c("umediaserver", "mediasvc.exe"))
        self.wine_call(["sc", "create", "UMediaServer", "binPath=",
                        rf"C:\umediaserver\mediasvc.exe {mode}".strip(), "start=", "auto"])
        try:
            if running:
                self.wine_call(["net", "start", "UMediaServer"], extra={"WINEDLLOVERRIDES": "net.exe=b"})
            yield
        finally:
            for command in (["net", "stop", "UMediaServer"], ["sc", "delete", "UMediaServer"]):
                with contextlib.suppress(RuntimeError):
                    self.wine_call(command, extra={"WINEDLLOVERRIDES": "net.exe=b"})
            # Wine's net.exe does not wait for a service that stops slowly:
            # gone for good only once its program has ended.
            deadline = time.monotonic() + 30
            while "STOP_PENDING" in self.service_state() and time.monotonic() < deadline:
                time.sleep(0.2)

    def service_log(self) -> list[str]:
        """What the service program did since real_service() made it, in order
        ("started", "stop pending", ...)."""
        log = self.drive_c("umediaserver", "service.log")
        return [line.split(" ", 1)[1] for line in log.read_text().splitlines()] if log.exists() else []

    def service_state(self) -> str:
        """The service's state as sc reports it: RUNNING, STOPPED, ...; "missing"
        when there is no such service (any more)."""
        try:
            text = self.wine_call(["sc", "query", "UMediaServer"])
        except RuntimeError:
            return "missing"
        found = re.search(r"STATE\s*:\s*\d+\s+(\w+)", text)
        return found.group(1) if found else text

    # -- state between runs

    def reset(self, ram_disk: bytes | None = None, service_start: int | None = 2) -> None:
        """A machine not set up: no state key (or one holding `ram_disk`), no event
        source registration, the service key with `service_start` (None: no key),
        drives R: and N: empty RAM disks, the stand-in net.exe that ends with 0."""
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
        for path in sorted([*self.ram_disk("r").iterdir(), *self.ram_disk(NETWORK_DRIVE).iterdir()]):
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink()
        self.install_net_standin()
        for name in ("log.txt", "control.txt"):
            self.drive_c("netstandin", name).unlink(missing_ok=True)
        self.standins.discard("reg")

    # -- running the program

    def run(self, *steps: Step, exe: Path | str | None = None, limit: float = HANG_LIMIT,
            command: list[str] | None = None, display: bool = True,
            launched: Callable[[], None] | None = None) -> RunResult:
        """Runs the program to its end, answering its windows with `steps`.

        `command` runs another Windows command line in its place (one that
        starts the program); `display=False` runs without any X display;
        `launched` is called as soon as the process has been started.

        A prompt or box that no step answers ends the process at once (and is
        listed as unexpected), so a wrong turn fails fast instead of hanging; a
        run still going after `limit` seconds is killed as hung."""
        self.run_count += 1
        trace_path = self.runs / f"run{self.run_count:03d}.log"
        exe = self.exe if exe is None else exe
        program = exe if isinstance(exe, str) else str(Path(exe).resolve())
        env = self.env({"WINEDEBUG": TRACE_CHANNELS, "WINEDLLOVERRIDES": self.net_override})
        if not display:
            del env["DISPLAY"]
        with open(trace_path, "wb") as trace_file:
            started = time.monotonic()
            process = subprocess.Popen(
                [self.wine, *(command or [program])], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=trace_file, start_new_session=True, env=env)
        if launched:
            launched()
        hung = threading.Event()

        def kill() -> None:
            if process.poll() is None:
                hung.set()
                _kill_group(process)

        watchdog = threading.Timer(limit, kill)
        watchdog.start()
        answerer = Answerer(self.xvfb.display, process.pid, lambda: process.poll() is None,
                            trace_path, self.screenshot)
        deadline = time.monotonic() + limit
        unanswered: list[Step] = []
        unexpected: list[str] = []
        try:
            for index, step in enumerate(steps):
                if not answerer.act(step, deadline):
                    answerer.record_screen()
                    unanswered = list(steps[index:])
                    _kill_group(process)  # stuck: no use waiting
                    break
            expected = dict(answerer.seen)
            while process.poll() is None:
                counts = answerer.counts()
                if counts != expected:
                    unexpected = [k for k in counts if counts[k] > expected[k]]
                    time.sleep(0.5)  # let the trace catch up before the kill
                    _kill_group(process)
                    break
                time.sleep(0.05)
            process.wait()
            ended = time.monotonic()
        finally:
            watchdog.cancel()
            if process.poll() is None:
                _kill_group(process)
                process.wait()
        return RunResult(exit_code=None if hung.is_set() or unexpected else process.returncode,
                         hung=hung.is_set(), trace=trace_path.read_text(errors="replace"),
                         windows=answerer.windows, unanswered=unanswered, unexpected=unexpected,
                         failure=answerer.failure, trace_path=trace_path,
                         elapsed=ended - started)

    def screenshot(self, window: Window, target: Path) -> None:
        """The screen cut to the window, frame and caption included (imagemagick)."""
        target.parent.mkdir(parents=True, exist_ok=True)
        full = self.root / "screen.png"
        subprocess.run(["import", "-window", "root", str(full)], env=self.x_env(), check=True)
        crop = f"{window.width}x{window.height}+{window.x}+{window.y}"
        subprocess.run(["convert", str(full), "-crop", crop, "+repage", str(target)], check=True)

    # -- Windows Installer packages

    def _install_standin(self, program: str, standin: str) -> None:
        """helpers/<standin>.c as `program` in both kinds' system folders, its
        log emptied and no failure cued; msiexec runs take it from now on."""
        for folder, triple in (("system32", "x86_64"), ("syswow64", "i686")):
            shutil.copyfile(self.tools / f"{standin}-{triple}.exe",
                            self.drive_c("windows", folder, f"{program}.exe"))
        self.drive_c(f"{program}standin").mkdir(exist_ok=True)
        for name in ("log.txt", "fail.txt"):
            self.drive_c(f"{program}standin", name).unlink(missing_ok=True)
        self.standins.add(program)

    def install_schtasks_standin(self) -> None:
        """Wine's own schtasks.exe cannot create a task that runs a command (/TR):
        a stand-in that logs its command lines takes its place, for programs of
        both kinds, until use_system_schtasks()."""
        self._install_standin("schtasks", "recordingstandin")

    def use_system_schtasks(self) -> None:
        self.standins.discard("schtasks")

    def install_reg_standin(self) -> None:
        """A reg.exe that only logs its command lines and fails on cue (it
        writes nothing), in msiexec runs until the next reset()."""
        self._install_standin("reg", "recordingstandin")

    def install_sc_standin(self) -> None:
        """Wine's own sc.exe has no "config": a stand-in that changes a start type
        through the service control manager and logs its command lines takes
        its place in msiexec runs and set_start_type(); other runs keep Wine's."""
        self._install_standin("sc", "scstandin")

    def set_start_type(self, start: str) -> None:
        """The media server's start type, set as `sc config UMediaServer start=
        <start>` does (auto, delayed-auto, demand, disabled), through the stand-in."""
        self.wine_call(["sc", "config", "UMediaServer", "start=", start],
                       extra={"WINEDLLOVERRIDES": "sc.exe=n"})

    def fail_once(self, program: str, cue: str) -> None:
        """The stand-in for `program` ("schtasks", "sc", "reg") fails the next launch
        whose command line holds `cue`, with exit code 1 and doing nothing."""
        self.drive_c(f"{program}standin", "fail.txt").write_text(cue + "\n")

    def standin_calls(self, program: str) -> list[str]:
        """The arguments of every launch of a stand-in, in order."""
        log = self.drive_c(f"{program}standin", "log.txt")
        lines = log.read_text().splitlines() if log.exists() else []
        return [line.split(" ", 1)[1] if " " in line else "" for line in lines]

    def schtasks_calls(self) -> list[str]:
        return self.standin_calls("schtasks")

    def msiexec(self, *args: str) -> tuple[int, str]:
        """Runs msiexec with `args` and a verbose log; returns its exit code and
        the log. cmd passes the whole code on: wine's own exit status keeps only
        its low 8 bits (1603 would be 67). Wine's msi trace goes to msiexec.trace:
        Wine writes no log when a launch condition refuses the install."""
        log, trace = self.root / "msiexec.log", self.root / "msiexec.trace"
        log.unlink(missing_ok=True)
        line = f"msiexec {' '.join(args)} /l*v \"{self.windows_path(log)}\" & echo exit=!ERRORLEVEL!"
        with tempfile.TemporaryFile(dir=self.root) as out, open(trace, "wb") as trace_file:
            subprocess.run([self.wine, "cmd", "/v:on", "/c", line], stdout=out, stderr=trace_file,
                           stdin=subprocess.DEVNULL, timeout=300,
                           env=self.env({"WINEDLLOVERRIDES": ";".join(
                               f"{program}.exe={'n' if program in self.standins else 'b'}"
                               for program in STANDIN_PROGRAMS),
                                         "WINEDEBUG": "trace+msi"}))
            out.seek(0)
            output = out.read().decode("cp1252", errors="replace")
        code = re.search(r"exit=(-?\d+)", output)
        if not code:
            raise RuntimeError(f"msiexec {args} gave no exit code: {output}")
        return int(code.group(1)), log.read_text(errors="replace") if log.exists() else ""

    def refused_by(self) -> str | None:
        """The launch condition that refused the last msiexec run, if one did."""
        trace = (self.root / "msiexec.trace").read_text(errors="replace")
        checked = trace.rpartition("Checking launch conditions")[2].partition("Performing action")[0]
        found = re.search(r'MSI_EvaluateConditionW 0 <- (L".*")$', checked, re.MULTILINE)
        return unquote_wstr(found.group(1)) if found else None


# ---------------------------------------------------------------- command line

EVENT_TYPES = {1: "Error", 2: "Warning", 4: "Information", 8: "Success audit", 16: "Failure audit"}


def print_events(exe: Path, traces: list[Path]) -> None:
    """Each trace's events, rendered from the executable's message table."""
    table = read_message_table(exe)
    for trace in traces:
        events = parse_events(trace.read_text(errors="replace")) if trace.exists() else []
        print(f"{trace.stem} run: {len(events)} event(s)")
        for event in events:
            text = render_message(table.get(event.id, "(no text for this id)"), event.strings)
            data = f", {event.data_size} bytes of data" if event.data_size else ""
            print(f"  {EVENT_TYPES.get(event.type, event.type)}, event {event.id}, "
                  f"category {event.category}{data}: {text}")


def _process_alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1][0]
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z"


def main(argv: list[str]) -> int:
    usage = ("usage: winebox.py answer DISPLAY TRACE PID TEXT\n"
             "       winebox.py events EXE TRACE...")
    if len(argv) == 5 and argv[0] == "answer":
        display, trace, pid, text = argv[1:]
        answerer = Answerer(display, int(pid), lambda: _process_alive(int(pid)), Path(trace))
        if not answerer.act(answer(text), time.monotonic() + HANG_LIMIT):
            print(f"could not answer the prompt: {answerer.failure}")
            return 1
        print(f"answered the prompt with {text!r}")
        return 0
    if len(argv) >= 3 and argv[0] == "events":
        print_events(Path(argv[1]), [Path(path) for path in argv[2:]])
        return 0
    print(usage)
    return 2


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
