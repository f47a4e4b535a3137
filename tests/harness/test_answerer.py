"""Which window a step answers, among what xdotool lists for the run, and
that it is typed into only on evidence that it holds the focus: no pause
stands in for that, a console that stays is reported, and an xdotool call
that hangs is "not yet"."""
import os

import pytest

from winebox import answerer as answering
from winebox import display
from winebox.answerer import choose_window
from winebox.display import Window
from winebox.waiting import NotInTime

APPLICATION = Window("4194305", "Brisova", 0, 0, 1, 1)      # hidden, 1x1
DESKTOP = Window("4194306", "", 0, 0, 1024, 768)
PROMPT = Window("4194310", "Brisova", 386, 318, 253, 132)
BOX = Window("4194320", "Brisova", 352, 331, 320, 105)
CONSOLE = Window("4194330", "C:\\windows\\system32\\net.exe", 0, 0, 1024, 768)


@pytest.mark.parametrize("windows, used, chosen", [
    pytest.param([APPLICATION, DESKTOP, PROMPT], set(), PROMPT, id="the-dialog-only"),
    pytest.param([APPLICATION, PROMPT, BOX], set(), BOX, id="the-newest"),
    pytest.param([PROMPT, BOX], {BOX.id}, PROMPT, id="not-one-answered"),
    pytest.param([APPLICATION, DESKTOP, CONSOLE], set(), None, id="none-of-a-dialog-size"),
    pytest.param([PROMPT], {PROMPT.id}, None, id="all-answered"),
])
def test_window_chosen(windows, used, chosen):
    assert choose_window(windows, used) == chosen


class Screen:
    """A display that records what a person did on it."""

    def __init__(self):
        self.done = []

    def click(self, window):
        self.done.append(("click", window.id))

    def type(self, text):
        self.done.append(("type", text))

    def key(self, keysym):
        self.done.append(("key", keysym))


EDIT_CREATED = "trace:edit:EditWndProc_common hwnd=00010062 msg=1 (WM_CREATE)\n"
EDIT_FOCUSED = "trace:edit:EditWndProc_common hwnd=00010062 msg=7 (WM_SETFOCUS)\n"
EDIT_LOST_FOCUS = "trace:edit:EditWndProc_common hwnd=00010062 msg=8 (WM_KILLFOCUS)\n"


@pytest.fixture
def answerer(tmp_path, monkeypatch):
    monkeypatch.setattr(answering, "FOCUS_WAIT", 0.2)
    monkeypatch.setattr(answering, "CONSOLE_WAIT", 0.2)
    made = answering.Answerer(Screen(), 1, lambda: True, tmp_path / "run001.log")
    made.edit = "00010062"
    return made


@pytest.mark.parametrize("trace, typed", [
    pytest.param(EDIT_CREATED, False, id="never-focused"),
    pytest.param(EDIT_CREATED + EDIT_FOCUSED + EDIT_LOST_FOCUS, False, id="focus-lost"),
    pytest.param(EDIT_CREATED + EDIT_FOCUSED, True, id="focused"),
])
def test_a_prompt_is_typed_into_only_once_its_edit_box_holds_the_focus(answerer, trace, typed):
    answerer.trace_path.write_text(trace)
    record = answering.Answered("prompt")

    assert answerer.activate(answering.answer("R"), PROMPT, record) is typed

    assert record.clicks == (1 if typed else answering.FOCUS_CLICKS)
    assert answerer.screen.done == [("click", PROMPT.id)] * record.clicks


def test_a_console_that_stays_is_reported(answerer):
    answerer.consoles = lambda: [4242]
    with pytest.raises(NotInTime, match="consoles beside the program to close.*4242"):
        answerer.wait_for_consoles()


def test_an_xdotool_call_that_hangs_has_found_nothing_yet(tmp_path, monkeypatch):
    hanging = tmp_path / "xdotool"
    hanging.write_text("#!/bin/sh\nexec sleep 30\n")
    hanging.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    monkeypatch.setattr(display, "XDOTOOL_TIMEOUT", 0.2)
    screen = display.Screen(":99")
    assert screen.visible_windows(1) == []
    assert screen.geometry("4194310") == {}
