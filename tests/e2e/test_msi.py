"""The Windows Installer package, installed, upgraded and removed by Wine's
msiexec in the test prefix, with the shipped 32-bit build inside: what it
leaves on the machine, what a boot run then does, and what removal gives back."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

import expect
from msi import build_msi, product_code, project_version
from winebox import REPO, SERVICE_KEY, SOURCE_KEY, STATE_KEYS, answer

SHIPPED = REPO / "build" / "win32" / "Brisova.exe"
OLDER_VERSION = "0.9.0.0"

FOLDER = ("Program Files (x86)", "Velkamo", "Brisova")   # a 32-bit package on 64-bit Windows
INSTALLED = "C:\\" + "\\".join(FOLDER) + "\\Brisova.exe"
VENDOR_KEY = r"Software\WOW6432Node\Velkamo"
STATE_KEY = STATE_KEYS["win32"]
RECORD = "BrisovaUMediaServerStartOnRemoval"

CREATE_TASK = (f'/Create /TN Brisova /SC ONSTART /RL HIGHEST /RU SYSTEM /TR "\\"{INSTALLED}\\"" /F')
DELETE_TASK = "/Delete /TN Brisova /F"

MSI_FAILED = 1603
UNKNOWN_PRODUCT = 1605


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """This version's package around the shipped build, and an older release
    made from the same sources with a lower version number."""
    folder = tmp_path_factory.mktemp("msi")
    stamp = int(SHIPPED.stat().st_mtime)
    current = build_msi(SHIPPED, project_version(SHIPPED.parent), stamp, folder / "current.msi")
    subprocess.run([sys.executable, str(REPO / "scripts" / "release"), "--version", OLDER_VERSION,
                    "--out", str(folder / "older")], check=True, stdout=subprocess.DEVNULL)
    return {"current": current, "older": folder / "older" / f"Brisova-{OLDER_VERSION}-win32.msi"}


@pytest.fixture
def machine(shipped, packages):
    """The shipped build's world with the stand-in schtasks.exe; the package's
    Windows paths in box.msi."""
    box = shipped
    box.install_schtasks_standin()
    box.msi = {name: box.windows_path(path) for name, path in packages.items()}
    yield box
    # Whatever a failed case left installed goes, so that the next starts clean.
    for name in ("current", "older"):
        box.msiexec("/x", box.msi[name], "/qn")
    box.use_system_schtasks()


def installed_file(box) -> Path:
    return box.drive_c(*FOLDER, "Brisova.exe")


def start_type(box) -> int | None:
    values = box.reg(SERVICE_KEY, "Start")
    return None if values is None else int.from_bytes(values["Start"][1], "little")


def check_installed(box, letter: bytes | None, start_on_removal: int) -> None:
    __tracebackhide__ = True
    assert installed_file(box).read_bytes() == SHIPPED.read_bytes()
    expect.check_registration(box, INSTALLED)
    expect.stored_letter(box, letter, key=STATE_KEY)
    assert box.reg(r"Software\Velkamo") is None      # nothing in the 64-bit view
    assert box.reg(VENDOR_KEY, RECORD) == {RECORD: expect.dword(start_on_removal)}


def removed(box, package: str = "current") -> None:
    """The package is removed (quietly), with exit code 0."""
    __tracebackhide__ = True
    code, log = box.msiexec("/x", box.msi[package], "/qn")
    assert code == 0, log


def check_nothing_left(box) -> None:
    __tracebackhide__ = True
    assert not box.drive_c(*FOLDER[:2]).exists()
    assert box.reg(VENDOR_KEY) is None
    assert box.reg(SOURCE_KEY) is None


# letter given, start type found -> start type set up, start type after removal
INSTALL_CASES = [
    # nothing pre-set: the first run is done by hand
    pytest.param(None, 2, 2, 2, id="no-letter-automatic"),
    # as an answered first run: letter stored, manual start
    pytest.param("r", 2, 3, 2, id="letter-automatic"),
    # found manual: removal makes it automatic
    pytest.param("R", 3, 3, 2, id="letter-manual"),
    # any other start type found is put back
    pytest.param("r", 4, 3, 4, id="letter-disabled"),
    # no media server yet: nothing to set or give back
    pytest.param(None, None, None, None, id="no-letter-no-service"),
]


@pytest.mark.parametrize("letter,found,set_up,after_removal", INSTALL_CASES)
def test_install_and_removal(machine, letter, found, set_up, after_removal):
    box = machine
    box.reset(service_start=found)

    args = ["/qn"] + ([f"RAMDISK={letter}"] if letter else [])
    code, log = box.msiexec("/i", box.msi["current"], *args)
    assert code == 0, log
    check_installed(box, letter.upper().encode() if letter else None,
                    2 if found in (None, 3) else found)
    assert start_type(box) == set_up
    assert box.schtasks_calls() == [CREATE_TASK]

    removed(box)
    check_nothing_left(box)
    assert start_type(box) == after_removal
    assert box.schtasks_calls() == [CREATE_TASK, DELETE_TASK]


def test_a_first_run_after_a_plain_install_and_its_letter_removed(machine):
    box = machine
    box.reset(service_start=2)
    assert box.msiexec("/i", box.msi["current"], "/qn")[0] == 0

    result = box.run(answer("R"), exe=installed_file(box))
    expect.succeeded(result)
    expect.stored_letter(box, b"R", key=STATE_KEY)

    removed(box)
    check_nothing_left(box)
    assert start_type(box) == 2


def test_unattended_install_then_a_boot_run_configures_without_asking(machine, media_server):
    box = media_server(running=False)
    assert box.msiexec("/i", box.msi["current"], "/qn", "RAMDISK=r")[0] == 0
    assert start_type(box) == 3

    result = box.run(exe=installed_file(box))

    expect.succeeded(result)
    assert result.prompts == [] and result.boxes == []
    assert box.service_state() == "RUNNING"
    assert (box.ram_disk("r") / "web.config").read_bytes() == expect.WEB_CONFIG
    expect.check_registration(box, INSTALLED)

    removed(box)
    check_nothing_left(box)
    assert start_type(box) == 2   # found automatic (sc create ... start= auto)


# RAMDISK given, service start type found, Wine's own schtasks.exe -> the launch
# condition that refuses it
REFUSED_CASES = [
    pytest.param("rr", 2, False, "NOT RAMDISK OR LETTER_CODE", id="two-letters"),
    pytest.param("R:", 2, False, "NOT RAMDISK OR LETTER_CODE", id="letter-and-colon"),
    pytest.param("5", 2, False, "NOT RAMDISK OR LETTER_CODE", id="digit"),
    pytest.param("r", None, False, "NOT RAMDISK OR MEDIA_SERVER_START", id="no-service"),
    # Wine's own schtasks.exe cannot create the task: the install rolls back.
    pytest.param("r", 2, True, None, id="task-not-created"),
]


@pytest.mark.parametrize("letter,found,system_schtasks,condition", REFUSED_CASES)
def test_a_refused_install_leaves_nothing(machine, letter, found, system_schtasks, condition):
    box = machine
    box.reset(service_start=found)
    if system_schtasks:
        box.use_system_schtasks()

    code, _ = box.msiexec("/i", box.msi["current"], "/qn", f"RAMDISK={letter}")

    assert code != 0
    assert box.refused_by() == condition
    if system_schtasks:
        trace = (box.root / "msiexec.trace").read_text(errors="replace")
        assert re.search(r'action L"CreateTask" returned [1-9]', trace)
        assert 'Handling custom action L"CreateTaskRollback"' in trace
    check_nothing_left(box)
    assert box.reg(STATE_KEY) is None
    assert start_type(box) == found
    assert box.schtasks_calls() == []


def test_upgrade_keeps_the_letter_and_the_recorded_start_type(machine):
    box = machine
    # Found disabled, which no later install could take for its own doing:
    # only the older package's record can say so.
    box.reset(service_start=4)
    assert box.msiexec("/i", box.msi["older"], "/qn", "RAMDISK=r")[0] == 0
    assert installed_file(box).read_bytes() != SHIPPED.read_bytes()

    code, log = box.msiexec("/i", box.msi["current"], "/qn")
    assert code == 0, log
    check_installed(box, b"R", 4)
    assert start_type(box) == 3
    assert box.schtasks_calls() == [CREATE_TASK, DELETE_TASK, CREATE_TASK]
    # The older product is gone, and it cannot come back over the newer one.
    assert box.msiexec("/x", "{" + product_code(OLDER_VERSION) + "}", "/qn")[0] == UNKNOWN_PRODUCT
    assert box.msiexec("/i", box.msi["older"], "/qn")[0] == MSI_FAILED
    assert box.refused_by() == "NOT NEWER_BRISOVA_FOUND"
    assert installed_file(box).read_bytes() == SHIPPED.read_bytes()

    removed(box)
    check_nothing_left(box)
    assert start_type(box) == 4
