"""An elevated program loads no DLL from its own folder: a uxtheme.dll put
beside it (Wine told to prefer a native uxtheme for it, which makes Wine look
for the DLL as Windows does) is not loaded, on a first run whose prompt is
drawn nor on a later run."""
import shutil

import pytest

import expect
from winebox import dismiss_prompt, close_box

MARKER = "planted.txt"   # left in C:\ by the planted DLL when it is loaded


@pytest.fixture
def planted(box, program_copy):
    """The program in a download folder, with uxtheme.dll of anyone's making beside it."""
    exe = program_copy("Downloads")
    shutil.copyfile(box.tools / f"planted-{box.build}.dll", exe.parent / "uxtheme.dll")
    box.drive_c(MARKER).unlink(missing_ok=True)
    overrides = r"HKEY_CURRENT_USER\Software\Wine\AppDefaults\Brisova.exe\DllOverrides"
    box.import_reg(f'[{overrides}]\n"uxtheme"="native,builtin"\n')
    yield box.windows_path(exe)
    box.import_reg(f"[-{overrides}]\n")


def test_cancelled_first_run_loads_nothing_from_its_folder(box, planted):
    box.reset()

    result = box.run(dismiss_prompt("Escape"), close_box(), exe=planted)

    assert result.prompts == ["V"], result.describe()  # the prompt was drawn
    assert result.events == [expect.failure("Exception", "Installation aborted")]
    assert not box.drive_c(MARKER).exists(), box.drive_c(MARKER).read_text()


def test_later_run_loads_nothing_from_its_folder(box, planted):
    box.reset(ram_disk=b"R")

    result = box.run(exe=planted)

    expect.succeeded(result)
    assert not box.drive_c(MARKER).exists(), box.drive_c(MARKER).read_text()
