"""Which window a step answers, among what xdotool lists for the run."""
import pytest

from winebox.answerer import choose_window
from winebox.display import Window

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
