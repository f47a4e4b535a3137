"""The Windows Installer package, installed, upgraded and removed by Wine's
msiexec in the test prefix, with the shipped 32-bit build inside: what it
leaves on the machine, what a boot run then does, what removal gives back,
and what a failed install or upgrade leaves (the stand-ins fail on cue)."""
import contextlib
import re
import subprocess
import sys
from pathlib import Path

import pytest

import expect
from msi import build_msi, product_code, project_version
from winebox import BUILDS, REG_SZ, REPO, SERVICE_KEY, SHIPPED, SOURCE_KEY, STATE_KEYS, answer

SHIPPED_EXE = BUILDS[SHIPPED]
OLDER_VERSION = "0.9.0.0"

FOLDER = ("Program Files (x86)", "Velkamo", "Brisova")   # a 32-bit package on 64-bit Windows
INSTALLED = "C:\\" + "\\".join(FOLDER) + "\\Brisova.exe"
VENDOR_KEY = r"Software\WOW6432Node\Velkamo"
STATE_KEY = STATE_KEYS[SHIPPED]
RECORD = "BrisovaUMediaServerStartOnRemoval"

CREATE_TASK = (f'/Create /TN Brisova /SC ONSTART /RL HIGHEST /RU SYSTEM /TR "\\"{INSTALLED}\\"" /F')
DELETE_TASK = "/Delete /TN Brisova /F"
STORE_LETTER = r'add "HKLM\Software\Velkamo\Brisova" /v RAMDisk /t REG_BINARY /d 52 /f'
DELETE_STATE_KEY = r'delete "HKLM\Software\Velkamo\Brisova" /f'

# The Start value of each start type as sc.exe names it; delayed-auto is 2
# with DelayedAutostart 1.
START_VALUES = {"auto": 2, "demand": 3, "disabled": 4}

MSI_FAILED = 1603
ACTION_FAILED = 1627   # Wine's code for an install a failed custom action ended (Windows: 1603)
UNKNOWN_PRODUCT = 1605


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """This version's package around the shipped build, and an older release
    made from the same sources with a lower version number."""
    folder = tmp_path_factory.mktemp("msi")
    stamp = int(SHIPPED_EXE.stat().st_mtime)
    current = build_msi(SHIPPED_EXE, project_version(SHIPPED_EXE.parent), stamp,
                        folder / "current.msi")
    subprocess.run([sys.executable, str(REPO / "scripts" / "release"), "--version", OLDER_VERSION,
                    "--out", str(folder / "older")], check=True, stdout=subprocess.DEVNULL)
    return {"current": current, "older": folder / "older" / f"Brisova-{OLDER_VERSION}-win32.msi"}


@pytest.fixture
def machine(shipped, packages):
    """The shipped build's world with the stand-in schtasks.exe and sc.exe;
    the package's Windows paths in box.msi."""
    box = shipped
    box.standins.install_schtasks_standin()
    box.standins.install_sc_standin()
    box.msi = {name: box.prefix.windows_path(path) for name, path in packages.items()}
    yield box
    # Whatever a failed case left installed goes, so that the next starts clean.
    for name in ("current", "older"):
        box.msiexec("/x", box.msi[name], "/qn")
    box.standins.use_system_programs()


def installed_file(box) -> Path:
    return box.prefix.drive_c(*FOLDER, "Brisova.exe")


def start_type(box) -> str | None:
    """The media server's start type as sc.exe names it; None without a service."""
    values = box.probe.reg(SERVICE_KEY, "Start", "DelayedAutostart")
    if values is None:
        return None
    start = int.from_bytes(values["Start"][1], "little")
    delayed = values.get("DelayedAutostart", (0, b"\0"))[1][0]
    if start == 2 and delayed:
        return "delayed-auto"
    return next(word for word, value in START_VALUES.items() if value == start)


@contextlib.contextmanager
def service_found(box, start: str | None):
    """UMediaServer registered with the service control manager, not running,
    with the start type `start` (None: no such service), as the stand-in
    sc.exe leaves it; the package changes it through that sc.exe too."""
    box.reset(service_start=None)
    if start is None:
        yield
        return
    with box.service.real(running=False):
        box.standins.set_start_type(start)
        box.prefix.drive_c("scstandin", "log.txt").unlink(missing_ok=True)
        yield


def sc_calls(box) -> list[str]:
    return box.standins.standin_calls("sc")


def check_installed(box, letter: bytes | None, start_on_removal: str) -> None:
    __tracebackhide__ = True
    assert installed_file(box).read_bytes() == SHIPPED_EXE.read_bytes()
    expect.check_registration(box, INSTALLED)
    expect.stored_letter(box, letter, key=STATE_KEY)
    assert box.probe.reg(r"Software\Velkamo") is None      # nothing in the 64-bit view
    assert box.probe.reg(VENDOR_KEY, RECORD) == {RECORD: (REG_SZ, start_on_removal.encode() + b"\0")}


def removed(box, package: str = "current") -> None:
    """The package is removed (quietly), with exit code 0."""
    __tracebackhide__ = True
    code, log = box.msiexec("/x", box.msi[package], "/qn")
    assert code == 0, log


def check_nothing_left(box) -> None:
    __tracebackhide__ = True
    assert not box.prefix.drive_c(*FOLDER[:2]).exists()
    assert box.probe.reg(VENDOR_KEY) is None
    assert box.probe.reg(SOURCE_KEY) is None


def config(start: str) -> str:
    return f"config UMediaServer start= {start}"


# letter given, start type found -> start type set up, start type after removal
INSTALL_CASES = [
    pytest.param(None, "auto", "auto", "auto", id="no-letter-automatic"),
    # as an answered first run: letter stored, manual start
    pytest.param("r", "auto", "demand", "auto", id="letter-automatic"),
    # found manual: removal makes it automatic
    pytest.param("R", "demand", "demand", "auto", id="letter-manual"),
    # any other start type found is put back
    pytest.param("r", "disabled", "demand", "disabled", id="letter-disabled"),
    pytest.param("r", "delayed-auto", "demand", "delayed-auto", id="letter-delayed-automatic"),
    # no media server yet: nothing to set or give back
    pytest.param(None, None, None, None, id="no-letter-no-service"),
]


@pytest.mark.parametrize("letter,found,set_up,after_removal", INSTALL_CASES)
def test_install_and_removal(machine, letter, found, set_up, after_removal):
    box = machine
    with service_found(box, found):
        args = ["/qn"] + ([f"RAMDISK={letter}"] if letter else [])
        code, log = box.msiexec("/i", box.msi["current"], *args)
        assert code == 0, log
        check_installed(box, letter.upper().encode() if letter else None,
                        "auto" if found in (None, "demand") else found)
        assert start_type(box) == set_up
        assert box.standins.schtasks_calls() == [CREATE_TASK]
        set_by_install = [config("demand")] if letter and found else []
        assert sc_calls(box) == set_by_install

        removed(box)
        check_nothing_left(box)
        assert start_type(box) == after_removal
        assert box.standins.schtasks_calls() == [CREATE_TASK, DELETE_TASK]
        assert sc_calls(box) == set_by_install + ([config(after_removal)] if found else [])


def test_a_first_run_after_a_plain_install_and_its_letter_removed(machine):
    box = machine
    with service_found(box, "auto"):
        assert box.msiexec("/i", box.msi["current"], "/qn")[0] == 0

        result = box.run(answer("R"), exe=installed_file(box))
        expect.succeeded(result)
        expect.stored_letter(box, b"R", key=STATE_KEY)

        removed(box)
        check_nothing_left(box)
        assert start_type(box) == "auto"


def test_unattended_install_then_a_boot_run_configures_without_asking(machine, media_server):
    box = media_server(running=False)
    assert box.msiexec("/i", box.msi["current"], "/qn", "RAMDISK=r")[0] == 0
    assert start_type(box) == "demand"

    result = box.run(exe=installed_file(box))

    expect.succeeded(result)
    assert result.prompts == [] and result.boxes == []
    assert box.service.state() == "RUNNING"
    assert (box.drives.folder("r") / "web.config").read_bytes() == expect.WEB_CONFIG
    expect.check_registration(box, INSTALLED)

    removed(box)
    check_nothing_left(box)
    assert start_type(box) == "auto"   # found automatic (sc create ... start= auto)


# RAMDISK given, service start type found, Wine's own schtasks.exe -> the launch
# condition that refuses it
REFUSED_CASES = [
    pytest.param("rr", "auto", False, "NOT RAMDISK OR LETTER_CODE", id="two-letters"),
    pytest.param("R:", "auto", False, "NOT RAMDISK OR LETTER_CODE", id="letter-and-colon"),
    pytest.param("5", "auto", False, "NOT RAMDISK OR LETTER_CODE", id="digit"),
    pytest.param("r", None, False, "NOT RAMDISK OR MEDIA_SERVER_START", id="no-service"),
    # Wine's own schtasks.exe cannot create the task: the install rolls back.
    pytest.param("r", "auto", True, None, id="task-not-created"),
]


@pytest.mark.parametrize("letter,found,system_schtasks,condition", REFUSED_CASES)
def test_a_refused_install_leaves_nothing(machine, letter, found, system_schtasks, condition):
    box = machine
    box.reset(service_start=START_VALUES.get(found))
    if system_schtasks:
        box.standins.use_system_schtasks()

    code, _ = box.msiexec("/i", box.msi["current"], "/qn", f"RAMDISK={letter}")

    assert code != 0
    if condition:
        assert box.msiexec.refused_by() == condition
    else:
        trace = box.msiexec.trace_path.read_text(errors="replace")
        assert re.search(r'action L"CreateTask" returned [1-9]', trace)
        assert 'Handling custom action L"TaskGoneRollback"' in trace
    check_nothing_left(box)
    assert box.probe.reg(STATE_KEY) is None
    assert start_type(box) == found
    assert box.standins.schtasks_calls() == []


# A failing step of a fresh install with RAMDISK, in the order they run: the
# stand-in to fail and its cue.
FAILING_STEPS = [
    pytest.param("schtasks", "/Create", id="task"),
    pytest.param("reg", "RAMDisk", id="letter"),
    pytest.param("sc", "demand", id="manual-start"),   # the last step
]


@pytest.mark.parametrize("program,cue", FAILING_STEPS)
def test_a_failed_install_leaves_the_machine_as_it_found_it(machine, program, cue):
    box = machine
    with service_found(box, "delayed-auto"):
        if program == "reg":
            box.standins.install_reg_standin()
        box.standins.fail_once(program, cue)

        code, _ = box.msiexec("/i", box.msi["current"], "/qn", "RAMDISK=r")

        assert code == ACTION_FAILED
        check_nothing_left(box)
        assert box.probe.reg(STATE_KEY) is None
        assert start_type(box) == "delayed-auto"
        # The task, created or not, deleted by the rollback; the start type put back.
        assert box.standins.schtasks_calls() == [CREATE_TASK, DELETE_TASK]
        set_up = [config("demand")] if program == "sc" else []
        assert sc_calls(box) == set_up + [config("delayed-auto")]
        if program == "reg":   # the key deleted again, though the stand-in wrote none
            assert box.standins.standin_calls("reg") == [STORE_LETTER, DELETE_STATE_KEY]


# letter stored by the older version (and its case in RAMDISK), start type found
UPGRADE_CASES = [
    # Found disabled, which no later install could take for its own doing:
    # only the older package's record can say so.
    pytest.param("r", "disabled", id="R-disabled"),
    # J to O and Z: letters whose code has a hex letter, whatever its case.
    pytest.param("J", "delayed-auto", id="J-delayed-automatic"),
    pytest.param("z", "auto", id="Z-automatic"),
]


@pytest.mark.parametrize("letter,found", UPGRADE_CASES)
def test_upgrade_keeps_the_letter_and_the_recorded_start_type(machine, letter, found):
    box = machine
    with service_found(box, found):
        assert box.msiexec("/i", box.msi["older"], "/qn", f"RAMDISK={letter}")[0] == 0
        assert installed_file(box).read_bytes() != SHIPPED_EXE.read_bytes()

        code, log = box.msiexec("/i", box.msi["current"], "/qn")
        assert code == 0, log
        check_installed(box, letter.upper().encode(), found)
        assert start_type(box) == "demand"
        assert box.standins.schtasks_calls() == [CREATE_TASK, DELETE_TASK, CREATE_TASK]
        # The older product is gone, and it cannot come back over the newer one.
        assert box.msiexec("/x", "{" + product_code(OLDER_VERSION) + "}", "/qn")[0] == UNKNOWN_PRODUCT
        assert box.msiexec("/i", box.msi["older"], "/qn")[0] == MSI_FAILED
        assert box.msiexec.refused_by() == "NOT NEWER_BRISOVA_FOUND"
        assert installed_file(box).read_bytes() == SHIPPED_EXE.read_bytes()

        removed(box)
        check_nothing_left(box)
        assert start_type(box) == found


def test_a_failed_upgrade_gives_back_the_older_versions_task_letter_and_start_type(machine):
    """Wine's msiexec removes the older version in a process of its own, outside
    the new install's transaction: its files and its registration stay removed
    here (Windows Installer brings them back). What the package's own rollback
    actions put back, Wine shows."""
    box = machine
    with service_found(box, "disabled"):
        assert box.msiexec("/i", box.msi["older"], "/qn", "RAMDISK=Z")[0] == 0
        box.standins.fail_once("sc", "demand")   # the new version's manual start, its last step

        assert box.msiexec("/i", box.msi["current"], "/qn")[0] == ACTION_FAILED

        # The older version's removal, then the new install's steps and their rollback.
        assert box.standins.schtasks_calls() == [CREATE_TASK, DELETE_TASK, CREATE_TASK, CREATE_TASK]
        assert sc_calls(box) == [config("demand"), config("disabled"), config("demand"),
                                 config("demand")]
        assert box.probe.reg(STATE_KEY, "RAMDisk") == {"RAMDisk": expect.binary(b"Z")}
        assert start_type(box) == "demand"
