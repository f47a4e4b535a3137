"""The program's message table, read from a saved copy of its resource and
from the built executables when they are there."""
from pathlib import Path

import pytest

import expected
from winebox import BUILDS, messages

SAVED = Path(__file__).parent / "saved"


def test_saved_table_holds_the_texts():
    table = messages.parse_message_table((SAVED / "messagetable.bin").read_bytes())
    assert table == expected.MESSAGES


@pytest.mark.parametrize("build", list(BUILDS))
def test_built_executable_holds_the_texts(build):
    if not BUILDS[build].exists():
        pytest.skip(f"{BUILDS[build]} is not built")
    assert messages.read_message_table(BUILDS[build]) == expected.MESSAGES


def test_strings_fill_the_template_as_the_viewer_does():
    template = expected.MESSAGES[expected.FAILURE_ID]
    assert messages.render_message(template, ["ENet_exe", "50% %2 done"]) == \
        "Error while configuring: ENet_exe: 50% %2 done"
