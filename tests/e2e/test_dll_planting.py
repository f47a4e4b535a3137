"""An elevated program loads no DLL from its own folder: a uxtheme.dll put
beside it (Wine told to prefer a native uxtheme for it, which makes Wine look
for the DLL as Windows does) is not loaded on a first run, whose prompt is
drawn, cancelled or answered. The control: a copy of the program that cannot
find the call that keeps its own folder out of the search (its name changed
in the file, so that it falls back to what older systems have) loads the
same DLL in the same run, so that the cases show the protection and not a
DLL that nothing loads.

A later run draws nothing: it loads no DLL but those Windows keeps as known
DLLs, which no folder can stand in for, so there is nothing to plant beside
it (the control loads no uxtheme.dll there either)."""
import shutil

import pytest

import expect
from winebox import answer, close_box, dismiss_prompt

MARKER = "planted.txt"   # left in C:\ by the planted DLL when it is loaded
PROTECTION = b"SetDefaultDllDirectories\0"
OVERRIDES = r"HKEY_CURRENT_USER\Software\Wine\AppDefaults\Brisova.exe\DllOverrides"


@pytest.fixture
def planted(box, program_copy):
    """Puts the program (`protected`) or its unprotected copy in a download
    folder, with uxtheme.dll of anyone's making beside it; returns the
    program's Windows path."""
    def plant(protected: bool) -> str:
        program = box.exe.read_bytes()
        assert program.count(PROTECTION) == 1
        exe = program_copy("Downloads", data=program if protected else
                           program.replace(PROTECTION, b"SetDefaultDllDirectorieZ\0"))
        shutil.copyfile(box.tools / f"planted-{box.build}.dll", exe.parent / "uxtheme.dll")
        box.prefix.drive_c(MARKER).unlink(missing_ok=True)
        box.prefix.import_reg(f'[{OVERRIDES}]\n"uxtheme"="native,builtin"\n')
        return box.prefix.windows_path(exe)

    yield plant
    box.prefix.import_reg(f"[-{OVERRIDES}]\n")


def loaded_by(box) -> list[str]:
    """The programs that loaded the planted DLL."""
    marker = box.prefix.drive_c(MARKER)
    return marker.read_text().splitlines() if marker.exists() else []


@pytest.mark.parametrize("protected", [pytest.param(True, id="protected"),
                                       pytest.param(False, id="control-unprotected")])
@pytest.mark.parametrize("steps, event", [
    pytest.param([dismiss_prompt("Escape"), close_box()],
                 expect.failure("Exception", expect.ABORTED), id="cancelled"),
    pytest.param([answer("R")], expect.SUCCESS, id="answered"),
])
def test_first_run_loads_nothing_from_its_folder(fresh_box, planted, steps, event, protected):
    box = fresh_box()
    exe = planted(protected)

    result = box.run(*steps, exe=exe)

    assert result.prompts == ["V"], result.describe()  # the prompt was drawn
    assert result.events == [event], result.describe()
    assert loaded_by(box) == ([] if protected else [exe])
