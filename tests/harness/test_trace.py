"""Reading saved Wine traces of real runs: a first run whose entry "R:"
was rejected, then "R" accepted (32-bit), a first run whose net.exe start
ended with -1 (64-bit, which traces ReportEventW beside ReportEventA), and a
later run of a copy whose clean-up faults (32-bit, started through start.exe,
each line stamped with its time and process, its modules' loading traced)."""
from pathlib import Path

import pytest

from winebox import trace

SAVED = Path(__file__).parent / "saved"
REJECTED = (SAVED / "rejected-entry-win32.trace").read_text()
NET_FAILED = (SAVED / "net-start-fails-win64.trace").read_text()
FAULTY = (SAVED / "faulty-clean-up-win32.trace").read_text()


def test_events_with_their_strings_once_each():
    assert trace.parse_events(REJECTED) == [trace.Event(4, 1, 1, [], 0, False)]
    assert trace.parse_events(NET_FAILED) == [trace.Event(
        2, 1, 2, ["ENet_exe", "Net.exe return -1 when starting Unreal Media Server"], 4, False)]


def test_boxes_and_prompts_in_order():
    assert trace.message_boxes(REJECTED) == ["Bad drive letter or drive doesn't exist"]
    assert trace.prompts(REJECTED) == ["V", "R:"]
    assert trace.message_boxes(NET_FAILED) == [
        "ENet_exe: Net.exe return -1 when starting Unreal Media Server"]
    assert trace.dialogs_ended(NET_FAILED) == 1


@pytest.mark.parametrize("text, edit", [
    pytest.param(REJECTED, "00030086", id="32-bit-second-prompt"),
    pytest.param(NET_FAILED, "0000000000040056", id="64-bit"),
])
def test_the_prompt_edit_box_and_its_focus(text, edit):
    assert trace.last_edit_window(text) == edit
    focus = trace.edit_messages(text, edit, (trace.WM_SETFOCUS, trace.WM_KILLFOCUS))
    assert focus[-1] == trace.WM_KILLFOCUS and trace.WM_SETFOCUS in focus
    assert trace.edit_messages(text, edit, (trace.WM_NCDESTROY,)) != []


@pytest.mark.parametrize("rendered, text", [
    pytest.param(r'L"R:\\web.config"', "R:\\web.config", id="backslash"),
    pytest.param(r'L"a\nb\"c\""', 'a\nb"c"', id="line-break-and-quotes"),
    pytest.param(r'L"\x00e9t\x00e9"', "été", id="hex-escape"),
])
def test_wide_strings_unquoted(rendered, text):
    assert trace.unquote_wstr(rendered) == text


def test_refusing_launch_condition_is_the_last_evaluated_to_false():
    msi = ("Checking launch conditions\n"
           'trace:msi:MSI_EvaluateConditionW 1 <- L"VersionNT"\n'
           'trace:msi:MSI_EvaluateConditionW 0 <- L"NOT RAMDISK OR LETTER_CODE"\n'
           "Performing action\n")
    assert trace.refused_by(msi) == "NOT RAMDISK OR LETTER_CODE"
    assert trace.refused_by(msi.replace(" 0 <- ", " 1 <- ")) is None


def test_the_programs_own_span_from_its_first_to_its_last_line():
    # start.exe's lines (the 64-bit loader hands the 32-bit program to it),
    # net.exe's (a process the program started) and Wine's unstamped
    # message are not the program's.
    assert trace.program_span(FAULTY, "brisova.exe") == (3963.263, 3966.663)
    assert trace.program_span(FAULTY, "net.exe") == (3963.854, 3963.886)
    assert trace.program_span(FAULTY, "probe.exe") is None
    assert trace.program_span(REJECTED, "Brisova.exe") is None   # no stamps
