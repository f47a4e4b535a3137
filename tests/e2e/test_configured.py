"""Runs that end configured: the RAM disk labelled and holding web.config, the
media server started, event 1 written, the letter stored."""
import shutil

import pytest

import expect
from winebox import SERVICE_KEY, answer, close_box


def check_deployed(box, result) -> None:
    assert result.exit_code == 0, result.describe()
    assert result.events == [expect.SUCCESS], result.describe()
    assert expect.viewer_text(box, result.events[0]) == "IIS has been successfully configured."
    drive = box.ram_disk("r")
    assert (drive / "web.config").read_bytes() == expect.WEB_CONFIG
    assert (drive / expect.LABEL_FILE).read_bytes() == expect.LABEL


@pytest.mark.parametrize("stored, installed", [
    pytest.param(b"R", False, id="stored-R"),
    # A lower-case byte names the same drive; the value stays as it was.
    pytest.param(b"r", True, id="stored-r-installed-copy"),
])
def test_later_run_asks_nothing_and_starts_the_server(box, stored, installed):
    box.reset(ram_disk=stored)
    (box.ram_disk("r") / "web.config").write_bytes(b"<old/>" * 200)  # longer than the new one
    exe = box.exe
    if installed:
        # Moved to another folder, the registration follows the executable.
        exe = box.drive_c("Program Files", "Brisova", "Brisova.exe")
        exe.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(box.exe, exe)

    result = box.run(exe=box.windows_path(exe))

    check_deployed(box, result)
    assert result.prompts == [] and result.boxes == []
    assert box.net_launches() == [expect.start()]
    assert box.reg(box.state_key, "RAMDisk") == {"RAMDisk": expect.binary(stored)}
    assert box.reg(SERVICE_KEY, "Start") == {"Start": expect.dword(2)}  # left alone
    expect.check_registration(box, box.windows_path(exe))


def test_first_run_stops_the_server_and_stores_the_letter(box):
    box.reset()

    result = box.run(answer("r"))

    check_deployed(box, result)
    assert result.prompts == ["V"] and result.boxes == []
    assert [w.title for w in result.windows] == ["Brisova"]
    assert box.net_launches() == [expect.stop(), expect.start()]
    assert box.reg(box.state_key, "RAMDisk") == {"RAMDisk": expect.binary(b"R")}
    assert box.reg(SERVICE_KEY, "Start") == {"Start": expect.dword(3)}
    expect.check_registration(box, box.windows_path(box.exe))


@pytest.mark.parametrize("entry", [
    pytest.param("R:", id="two-characters"),
    pytest.param("", id="empty"),
    pytest.param(" R", id="space-then-letter"),
    pytest.param("1", id="digit"),
    pytest.param("Q", id="no-such-drive"),
])
def test_rejected_entry_is_offered_again(box, entry):
    box.reset()

    result = box.run(answer(entry), close_box(), answer("R"))

    check_deployed(box, result)
    assert result.boxes == [expect.BAD_LETTER]
    assert result.prompts == ["V", entry]  # the rejected text, offered again
    assert [w.title for w in result.windows] == ["Brisova"] * 3
    assert box.net_launches() == [expect.stop(), expect.start()]
    assert box.reg(box.state_key, "RAMDisk") == {"RAMDisk": expect.binary(b"R")}
