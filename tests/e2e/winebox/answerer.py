"""Answering a running program's windows the way a person would: wait for the
prompt or message box to show in the trace, find its window, click it to
activate it (there is no window manager), then type. Every answer is recorded
with how many clicks and tries it took, so that a window answered only at a
later try is seen in the run's result."""

from __future__ import annotations

import contextlib
import dataclasses
import time
from pathlib import Path
from typing import Callable

from . import trace as tr
from .display import SCREEN_HEIGHT, SCREEN_WIDTH, Screen, Window
from .processes import group_members
from .waiting import NotInTime, wait_until

# The program's windows are larger than its hidden application window (1x1)
# and smaller than the screen (the desktop window fills it).
MIN_SIDE = 40

POLL = 0.05            # seconds between looks at the trace
WINDOW_POLL = 0.1      # seconds between looks for the window
# A click or key that comes before Wine has a new window ready is lost: the
# window gets this moment first.
WINDOW_SETTLE = 0.5
WINDOW_LATE = 1.0       # seconds between the trace showing a window and its showing on screen
BOX_CLICK_SETTLE = 0.3  # after the click that activates a message box
FOCUS_CLICKS = 5        # clicks on a prompt until its edit box has the focus
# Seconds the focus may take after each click, and an answered window to
# close: a busy machine delays both by seconds, and only a click or key that
# was lost is given again.
FOCUS_WAIT = 5.0
FOCUS_POLL = 0.1
FOCUS_HOLD = 0.3        # the focus must stay this long to count
KEY_GAP = 0.1           # after each key or typed text
CLOSE_WAIT = 10.0
TRIES = 4               # answers given while the window stays open
# Seconds a console of the run's (net.exe's conhost.exe) has to close before
# a window is answered: Wine's console shows its window late, on a busy
# machine after net.exe has ended and the prompt has shown, and takes the
# focus from the prompt just clicked. A person waits for it to go.
CONSOLE_WAIT = 10.0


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


def close_box(shot: Path | None = None, before: Callable[[], None] | None = None) -> Step:
    return Step("box", [("key", "Return")], shot, before)


@dataclasses.dataclass
class Answered:
    """How one step went: the seconds until its window was found, and of
    those the seconds between the trace showing it and its window being
    visible, the clicks until it took the keys and the tries until it closed
    (1 and 1 when clean)."""
    kind: str
    title: str = ""
    waited: float = 0.0
    window_lag: float = 0.0
    shown: str = ""     # what a person found on a prompt once it was clicked: focus, default button
    clicks: int = 0
    tries: int = 0
    closed: bool = False
    answering: float = 0.0  # seconds from its window showing to the answer's last key
    console_wait: float = 0.0  # of those, seconds a console of the run's took to close

    @property
    def clean(self) -> bool:
        return self.closed and self.tries == 1 and self.clicks <= 1

    @property
    def explained(self) -> bool:
        """Clean, or retried on a window that came late: a click or key Wine
        takes before the window is ready is lost."""
        return self.clean or (self.closed and self.late)

    @property
    def late(self) -> bool:
        """Its window showed well after the trace did: it may not have been
        ready for the first click or keys."""
        return self.window_lag > WINDOW_LATE


def choose_window(windows: list[Window], used: set[str]) -> Window | None:
    """The window a step answers: the newest of the program's own windows of a
    dialog's size that no earlier step answered."""
    found = [w for w in windows if w.id not in used
             and MIN_SIDE <= w.width < SCREEN_WIDTH and MIN_SIDE <= w.height < SCREEN_HEIGHT]
    return max(found, key=lambda w: int(w.id)) if found else None


class Answerer:
    """Answers the windows of one running program on an X display, following
    its Wine trace (which needs the channels msgbox and edit at trace level)."""

    def __init__(self, screen: Screen, pid: int, alive: Callable[[], bool], trace_path: Path,
                 look_at_prompt: Callable[[], str] | None = None,
                 consoles: Callable[[], list[int]] | None = None):
        """`consoles` lists the consoles (conhost.exe) open beside the program."""
        self.screen, self.look_at_prompt, self.consoles = screen, look_at_prompt, consoles
        self.pid, self.alive, self.trace_path = pid, alive, trace_path
        self.seen = {"prompt": 0, "box": 0}
        self.used_windows: set[str] = set()
        self.windows: list[Window] = []
        self.answered: list[Answered] = []
        self.failure = ""
        self.edit: str | None = None  # the current prompt's edit box

    def trace(self) -> str:
        return self.trace_path.read_text(errors="replace")

    def counts(self) -> dict[str, int]:
        text = self.trace()
        return {"prompt": len(tr.prompts(text)), "box": len(tr.message_boxes(text))}

    def hopeless(self) -> str:
        return "" if self.alive() else "the program ended"

    def wait_for(self, kind: str, deadline: float) -> None:
        wait_until(f"a {kind} in the trace", lambda: self.counts()[kind], deadline=deadline,
                   every=POLL, done=lambda count: count > self.seen[kind], hopeless=self.hopeless)
        self.seen[kind] += 1

    def own_windows(self) -> list[Window]:
        """Visible windows of the run's process group (not a console of
        net.exe's: Wine starts a program with a console of its own in a
        session of its own). A 32-bit program is a process of its own in that
        group: the 64-bit loader hands it over to the i386 half of Wine."""
        ids = []
        for pid in {self.pid, *group_members(self.pid)}:
            ids += self.screen.visible_windows(pid)
        return [self.screen.window(wid) for wid in ids if wid not in self.used_windows]

    def wait_for_consoles(self) -> float:
        """Waits, within CONSOLE_WAIT, for the consoles in the run's prefix
        (`consoles`) to close; returns the seconds it waited."""
        began = time.monotonic()
        if self.consoles:
            with contextlib.suppress(NotInTime):
                wait_until("the consoles to close", self.consoles, done=lambda found: not found,
                           within=CONSOLE_WAIT, every=WINDOW_POLL)
        return time.monotonic() - began

    def find_window(self, kind: str, deadline: float) -> Window:
        windows = wait_until(f"the {kind}'s window", self.own_windows, deadline=deadline,
                             every=WINDOW_POLL, hopeless=self.hopeless,
                             done=lambda found: choose_window(found, self.used_windows) is not None)
        return choose_window(windows, self.used_windows)

    def edit_has_focus(self) -> bool:
        """Whether the edit box holds the keyboard focus, and keeps it a moment."""
        codes = (tr.WM_SETFOCUS, tr.WM_KILLFOCUS)
        focus = tr.edit_messages(self.trace(), self.edit, codes)
        if not focus or focus[-1] != tr.WM_SETFOCUS:
            return False
        time.sleep(FOCUS_HOLD)
        return tr.edit_messages(self.trace(), self.edit, codes) == focus

    def closed(self, step: Step) -> bool:
        if step.kind == "box":
            return tr.dialogs_ended(self.trace()) >= self.seen["box"]
        return bool(tr.edit_messages(self.trace(), self.edit, (tr.WM_NCDESTROY,)))

    def wait_closed(self, step: Step) -> bool:
        try:
            wait_until(f"the {step.kind} to close", lambda: self.closed(step) or not self.alive(),
                       within=CLOSE_WAIT, every=WINDOW_POLL)
        except NotInTime:
            return False
        return True

    def activate(self, step: Step, window: Window, record: Answered) -> bool:
        """A click activates the window, as a person's would. The prompt is
        clicked until its edit box has the keyboard focus for good."""
        if step.kind == "box":
            self.screen.click(window)
            record.clicks += 1
            time.sleep(BOX_CLICK_SETTLE)
            return True
        for _ in range(FOCUS_CLICKS):
            self.screen.click(window)
            record.clicks += 1
            try:
                wait_until("the prompt's edit box to hold the keyboard focus", self.edit_has_focus,
                           within=FOCUS_WAIT, every=FOCUS_POLL)
                return True
            except NotInTime:
                pass
        self.failure = (f"the prompt's edit box never got the keyboard focus "
                        f"({FOCUS_CLICKS} clicks)")
        return False

    def press(self, keys: list[tuple[str, str]]) -> None:
        for kind, value in keys:
            if kind == "type":
                self.screen.type(value)
            else:
                self.screen.key(value)
            time.sleep(KEY_GAP)

    def act(self, step: Step, deadline: float) -> bool:
        record = Answered(step.kind)
        self.answered.append(record)
        began = time.monotonic()
        try:
            self.wait_for(step.kind, deadline)
            traced = time.monotonic()
            self.edit = tr.last_edit_window(self.trace())
            window = self.find_window(step.kind, deadline)
            record.window_lag = time.monotonic() - traced
        except NotInTime as missing:
            self.failure = str(missing)
            return False
        finally:
            record.waited = time.monotonic() - began
        showed = time.monotonic()
        record.title = window.title
        self.used_windows.add(window.id)
        self.windows.append(window)
        time.sleep(WINDOW_SETTLE)
        record.console_wait = self.wait_for_consoles()
        if step.before:
            step.before()
        # The answer is given again (the text selected anew) as long as the
        # window stays open: a key Wine lost leaves it so.
        for attempt in range(TRIES):
            record.tries += 1
            if not self.activate(step, window, record):
                return False
            if attempt == 0 and step.kind == "prompt" and self.look_at_prompt:
                record.shown = self.look_at_prompt()
            if attempt == 0 and step.shot is not None:
                self.screen.screenshot(step.shot, window)
            again = [("key", "Home"), ("key", "shift+End")] if attempt and step.kind == "prompt" else []
            self.press(again + step.keys)
            record.answering = time.monotonic() - showed
            if self.wait_closed(step):
                record.closed = True
                return True
        self.failure = f"the {step.kind} did not close"
        return False

    def record_screen(self) -> None:
        """What the screen showed when answering went wrong, beside the trace."""
        self.screen.record(self.trace_path.with_suffix(".windows"),
                           self.trace_path.with_suffix(".png"))
