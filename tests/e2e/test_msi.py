"""The Windows Installer package, installed, upgraded and removed by Wine's
msiexec in the test prefix, with the shipped 32-bit build inside: what it
leaves on the machine, what a boot run then does, what removal gives back,
and what a failed install or upgrade leaves (the stand-ins fail on cue)."""
import contextlib
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import expect
from msi import build_msi, product_code, project_version
from recorded_release import last_package, releases
from winebox import BUILDS, REG_SZ, SERVICE_KEY, SHIPPED, SOURCE_KEY, STATE_KEYS, answer, once

SHIPPED_EXE = BUILDS[SHIPPED]
OLDER_VERSION = releases()[-1][0]   # the release that machines hold

FOLDER = ("Program Files (x86)", "Velkamo", "Brisova")   # a 32-bit package on 64-bit Windows
INSTALLED = "C:\\" + "\\".join(FOLDER) + "\\Brisova.exe"
VENDOR_KEY = r"Software\WOW6432Node\Velkamo"
STATE_KEY = STATE_KEYS[SHIPPED]
RECORD = "BrisovaUMediaServerStartOnRemoval"

# Every install creates the task, replacing one of that name (as the
# release's own install does); a first install saves such a task first, and
# its rollback creates it again from there.
CREATE_TASK = f'/Create /TN Brisova /SC ONSTART /RL HIGHEST /RU SYSTEM /TR "\\"{INSTALLED}\\"" /F'
SAVE_TASK = "/Query /TN Brisova /XML"
GIVE_BACK_TASK = f'/Create /TN Brisova /XML "{INSTALLED.removesuffix("Brisova.exe")}oldtask.xml" /F'
DELETE_TASK = "/Delete /TN Brisova /F"
STORE_LETTER = r'add "HKLM\Software\Velkamo\Brisova" /v RAMDisk /t REG_BINARY /d 52 /f'
DELETE_STATE_KEY = r'delete "HKLM\Software\Velkamo\Brisova" /f'

# The Start value of each start type as sc.exe names it; delayed-auto is 2
# with DelayedAutostart 1.
START_VALUES = {"auto": 2, "demand": 3, "disabled": 4}

MSI_FAILED = 1603
ACTION_FAILED = 1627   # Wine's code for an install a failed custom action ended (Windows: 1603)
UNKNOWN_PRODUCT = 1605


@pytest.fixture(scope="session")
def packages():
    """This version's package around the shipped build; the same with RAMDISK=R
    in its Property table, as a policy deployment's transform gives it at
    every run on Windows; and the last recorded release's package, made from
    its own commit. Made once for all the workers."""
    folder = once.made_once("msi", make_packages)
    return {"current": folder / "current.msi", "transformed": folder / "transformed.msi",
            "older": last_package()}


def make_packages(folder: Path) -> None:
    stamp = int(SHIPPED_EXE.stat().st_mtime)
    current = build_msi(SHIPPED_EXE, project_version(SHIPPED_EXE.parent), stamp,
                        folder / "current.msi")
    transformed = folder / "transformed.msi"
    shutil.copyfile(current, transformed)
    subprocess.run(["msibuild", str(transformed), "-q",
                    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('RAMDISK', 'R')"],
                   check=True)


@pytest.fixture
def msi(shipped, packages):
    """The packages' Windows paths, as msiexec is given them."""
    return {name: shipped.prefix.windows_path(path) for name, path in packages.items()}


@pytest.fixture
def machine(shipped, msi):
    """The shipped build's world with the stand-in schtasks.exe and sc.exe."""
    box = shipped
    box.standins.install_schtasks_standin()
    box.standins.install_sc_standin()
    yield box
    # Whatever a failed case left installed goes, so that the next starts clean.
    for version in (project_version(SHIPPED_EXE.parent), OLDER_VERSION):
        code = "{" + product_code(version) + "}"
        if box.msiexec.installed(code):
            box.msiexec("/x", code, "/qn")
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
def service_found(fresh_box, start: str | None):
    """A fresh box whose UMediaServer is registered with the service control
    manager, not running, with the start type `start` (None: no such
    service), as the stand-in sc.exe leaves it; the package changes it
    through that sc.exe too."""
    box = fresh_box(service_start=None)
    if start is None:
        yield
        return
    with box.service.real(running=False):
        box.standins.set_start_type(start)
        box.prefix.drive_c("scstandin", "log.txt").unlink(missing_ok=True)
        yield


def task_calls(box) -> list[str]:
    """schtasks.exe's command lines; cmd hands on the spaces before a redirection."""
    return [call.rstrip() for call in box.standins.schtasks_calls()]


def sc_calls(box) -> list[str]:
    return box.standins.standin_calls("sc")


def check_installed(box, letter: bytes | None, start_on_removal: str) -> None:
    __tracebackhide__ = True
    assert installed_file(box).read_bytes() == SHIPPED_EXE.read_bytes()
    expect.check_registration(box, INSTALLED)
    expect.stored_letter(box, letter, key=STATE_KEY)
    assert box.probe.reg(r"Software\Velkamo") is None      # nothing in the 64-bit view
    assert box.probe.reg(VENDOR_KEY, RECORD) == {RECORD: (REG_SZ, start_on_removal.encode() + b"\0")}


def removed(box, package: str) -> None:
    """The package is removed (quietly), with exit code 0."""
    __tracebackhide__ = True
    code, log = box.msiexec("/x", package, "/qn")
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
def test_install_and_removal(machine, msi, fresh_box, letter, found, set_up, after_removal):
    box = machine
    with service_found(fresh_box, found):
        args = ["/qn"] + ([f"RAMDISK={letter}"] if letter else [])
        code, log = box.msiexec("/i", msi["current"], *args)
        assert code == 0, log
        check_installed(box, letter.upper().encode() if letter else None,
                        "auto" if found in (None, "demand") else found)
        assert start_type(box) == set_up
        assert task_calls(box) == [SAVE_TASK, CREATE_TASK]
        set_by_install = [config("demand")] if letter and found else []
        assert sc_calls(box) == set_by_install

        removed(box, msi["current"])
        check_nothing_left(box)
        assert start_type(box) == after_removal
        assert task_calls(box) == [SAVE_TASK, CREATE_TASK, DELETE_TASK]
        assert sc_calls(box) == set_by_install + ([config(after_removal)] if found else [])


def test_a_first_run_after_a_plain_install_and_its_letter_removed(machine, msi, fresh_box):
    box = machine
    with service_found(fresh_box, "auto"):
        assert box.msiexec("/i", msi["current"], "/qn")[0] == 0

        result = box.run(answer("R"), exe=installed_file(box))
        expect.succeeded(result)
        expect.stored_letter(box, b"R", key=STATE_KEY)

        removed(box, msi["current"])
        check_nothing_left(box)
        assert start_type(box) == "auto"


def test_unattended_install_then_a_boot_run_configures_without_asking(machine, msi, media_server):
    box = media_server(running=False)
    assert box.msiexec("/i", msi["current"], "/qn", "RAMDISK=r")[0] == 0
    assert start_type(box) == "demand"

    result = box.run(exe=installed_file(box))

    expect.succeeded(result)
    assert result.prompts == [] and result.boxes == []
    assert box.service.state() == "RUNNING"
    assert (box.drives.folder("r") / "web.config").read_bytes() == expect.WEB_CONFIG
    expect.check_registration(box, INSTALLED)

    removed(box, msi["current"])
    check_nothing_left(box)
    assert start_type(box) == "auto"   # found automatic (sc create ... start= auto)


# RAMDISK given, service start type found, Wine's own schtasks.exe -> the launch
# condition that refuses it
FIRST_INSTALL_WITH_RAMDISK = "Installed OR OLDER_BRISOVA_FOUND OR NOT RAMDISK OR "
REFUSED_CASES = [
    pytest.param("rr", "auto", False, FIRST_INSTALL_WITH_RAMDISK + "LetterCode", id="two-letters"),
    pytest.param("R:", "auto", False, FIRST_INSTALL_WITH_RAMDISK + "LetterCode",
                 id="letter-and-colon"),
    pytest.param("5", "auto", False, FIRST_INSTALL_WITH_RAMDISK + "LetterCode", id="digit"),
    pytest.param("r", None, False, FIRST_INSTALL_WITH_RAMDISK + "MEDIA_SERVER_START",
                 id="no-service"),
    pytest.param("c", "auto", False, FIRST_INSTALL_WITH_RAMDISK + "NOT (WindowsVolume ~<< RAMDISK)",
                 id="system-drive"),
    # Wine's own schtasks.exe cannot create the task: the install rolls back.
    pytest.param("r", "auto", True, None, id="task-not-created"),
]


@pytest.mark.parametrize("letter,found,system_schtasks,condition", REFUSED_CASES)
def test_a_refused_install_leaves_nothing(machine, msi, fresh_box, letter, found, system_schtasks,
                                         condition):
    box = fresh_box(service_start=START_VALUES.get(found))
    if system_schtasks:
        box.standins.use_system_schtasks()

    code, _ = box.msiexec("/i", msi["current"], "/qn", f"RAMDISK={letter}")

    assert code != 0
    if condition:
        assert box.msiexec.refused_by() == condition
    else:
        trace = box.msiexec.trace_path.read_text(errors="replace")
        assert re.search(r'action L"CreateTask" returned [1-9]', trace)
        # The task the create may have made goes, and a task found before
        # comes back (none here: Wine's schtasks.exe has no /Query).
        assert 'Handling custom action L"TaskGoneRollback"' in trace
        assert 'Handling custom action L"TaskSavedRollback"' in trace
    check_nothing_left(box)
    assert box.probe.reg(STATE_KEY) is None
    assert start_type(box) == found
    assert task_calls(box) == []


# A failing step of a fresh install with RAMDISK, in the order they run: the
# stand-in to fail and its cue.
FAILING_STEPS = [
    pytest.param("schtasks", "/Create", id="task"),
    pytest.param("reg", "RAMDisk", id="letter"),
    pytest.param("sc", "demand", id="manual-start"),   # the last step
]


@pytest.mark.parametrize("program,cue", FAILING_STEPS)
def test_a_failed_install_leaves_the_machine_as_it_found_it(machine, msi, fresh_box, program, cue):
    box = machine
    with service_found(fresh_box, "delayed-auto"):
        if program == "reg":
            box.standins.install_reg_standin()
        box.standins.fail_once(program, cue)

        code, _ = box.msiexec("/i", msi["current"], "/qn", "RAMDISK=r")

        assert code == ACTION_FAILED
        check_nothing_left(box)
        assert box.probe.reg(STATE_KEY) is None
        assert start_type(box) == "delayed-auto"
        # The task deleted, the one found before created again from its
        # saved file (here none was found: the file is empty), that file
        # deleted with the folder; the start type put back.
        assert task_calls(box) == [SAVE_TASK, CREATE_TASK, DELETE_TASK, GIVE_BACK_TASK]
        set_up = [config("demand")] if program == "sc" else []
        assert sc_calls(box) == set_up + [config("delayed-auto")]
        if program == "reg":   # the key deleted again, though the stand-in wrote none
            assert box.standins.standin_calls("reg") == [STORE_LETTER, DELETE_STATE_KEY]


# letter stored by the older version (None: none, as after a plain install;
# its case in RAMDISK), start type found by its install, start type an
# administrator set before the upgrade
UPGRADE_CASES = [
    # J to O and Z: letters whose code has a hex letter, whatever its case.
    pytest.param("r", "disabled", "auto", id="automatic-letter"),
    pytest.param(None, "delayed-auto", "auto", id="automatic-no-letter"),
    pytest.param("J", "auto", "delayed-auto", id="delayed-automatic-letter"),
    pytest.param(None, "disabled", "delayed-auto", id="delayed-automatic-no-letter"),
    pytest.param("z", "delayed-auto", "demand", id="manual-letter"),
    pytest.param(None, "auto", "demand", id="manual-no-letter"),
    pytest.param("R", "demand", "disabled", id="disabled-letter"),
    pytest.param(None, "disabled", "disabled", id="disabled-no-letter"),
]


@pytest.mark.parametrize("letter,found,before_upgrade", UPGRADE_CASES)
def test_upgrade_keeps_the_start_type_the_letter_and_the_record(machine, msi, fresh_box, letter,
                                                                found, before_upgrade):
    """From the release that machines hold, whose removal inside the upgrade
    runs its removal steps (it has no UPGRADINGPRODUCTCODE condition; nor
    does Wine's msiexec set one): the upgrade puts back what they undo, and
    installs this version's program."""
    box = machine
    given_back = "auto" if found == "demand" else found
    with service_found(fresh_box, found):
        args = ["/qn"] + ([f"RAMDISK={letter}"] if letter else [])
        assert box.msiexec("/i", msi["older"], *args)[0] == 0
        assert installed_file(box).read_bytes() != SHIPPED_EXE.read_bytes()
        box.standins.set_start_type(before_upgrade)   # whatever set it: the older version or an administrator

        code, log = box.msiexec("/i", msi["current"], "/qn")
        assert code == 0, log
        check_installed(box, letter.upper().encode() if letter else None, given_back)
        assert start_type(box) == before_upgrade
        assert task_calls(box) == [CREATE_TASK, DELETE_TASK, CREATE_TASK]

        removed(box, msi["current"])
        check_nothing_left(box)
        assert start_type(box) == given_back


@pytest.mark.parametrize("ui", ["/qr", "/qf"])
def test_an_upgrade_with_a_user_interface_keeps_the_letter_and_the_start_type(machine, msi, fresh_box,
                                                                              ui):
    """A double-click upgrade, the guide's way on one machine: the searches
    run in the user interface's sequence first. On Windows that sequence
    runs in the user's process and hands only secure properties to the
    install that runs as SYSTEM (the tables check that every searched one
    is); Wine's msiexec runs both sequences in one process, so it shows the
    outcome here, not that split."""
    box = machine
    with service_found(fresh_box, "disabled"):
        assert box.msiexec("/i", msi["older"], "/qn", "RAMDISK=J")[0] == 0
        box.standins.set_start_type("delayed-auto")

        code, log = box.msiexec("/i", msi["current"], ui)

        assert code == 0, log
        trace = box.msiexec.trace_path.read_text(errors="replace")
        assert 'SELECT * FROM `InstallUISequence`' in trace
        assert 'Performing action (L"AppSearch")' in trace
        check_installed(box, b"J", "disabled")
        assert start_type(box) == "delayed-auto"
        assert task_calls(box) == [CREATE_TASK, DELETE_TASK, CREATE_TASK]


def test_an_upgraded_version_is_the_only_one_left(machine, msi, fresh_box):
    box = machine
    with service_found(fresh_box, "auto"):
        assert box.msiexec("/i", msi["older"], "/qn")[0] == 0
        assert box.msiexec("/i", msi["current"], "/qn")[0] == 0

        # The older product is gone, and it cannot come back over the newer one.
        assert box.msiexec("/x", "{" + product_code(OLDER_VERSION) + "}", "/qn")[0] == UNKNOWN_PRODUCT
        assert box.msiexec("/i", msi["older"], "/qn")[0] == MSI_FAILED
        assert box.msiexec.refused_by() == "NOT NEWER_BRISOVA_FOUND"
        assert installed_file(box).read_bytes() == SHIPPED_EXE.read_bytes()


def test_a_transform_setting_ramdisk_changes_no_later_run(machine, msi, fresh_box):
    """RAMDISK in the package itself stands in for a policy deployment's
    transform, which Windows applies at every later run of the package:
    installed again (maintenance, as a policy redeploy or a repair runs it),
    it keeps a letter changed since; removed after the media server has
    been uninstalled, it is not refused."""
    box = machine
    with service_found(fresh_box, "auto"):
        assert box.msiexec("/i", msi["transformed"], "/qn")[0] == 0
        expect.stored_letter(box, b"R", key=STATE_KEY)
        # An administrator's change of the letter, as the guide gives it.
        box.prefix.import_reg(f"[HKEY_LOCAL_MACHINE\\{STATE_KEY}]\n\"RAMDisk\"=hex:53\n")

        code, log = box.msiexec("/i", msi["transformed"], "/qn")
        assert code == 0, log
        check_installed(box, b"S", "auto")
        assert start_type(box) == "demand"
    # The media server's service is gone now.

    removed(box, msi["transformed"])
    check_nothing_left(box)
    assert box.probe.reg(STATE_KEY) is None
    assert task_calls(box)[-1] == DELETE_TASK


def test_a_failed_upgrade_gives_back_the_older_versions_task_letter_and_start_type(
        machine, msi, fresh_box):
    """Wine's msiexec removes the older version in a process of its own, outside
    the new install's transaction: its files and its registration stay removed
    here (Windows Installer brings them back). What the package's own rollback
    actions put back, Wine shows."""
    box = machine
    with service_found(fresh_box, "disabled"):
        assert box.msiexec("/i", msi["older"], "/qn", "RAMDISK=Z")[0] == 0
        box.standins.fail_once("sc", "demand")   # the start type kept, the new version's last step

        assert box.msiexec("/i", msi["current"], "/qn")[0] == ACTION_FAILED

        # The older version's removal, then the new install's steps and their rollback.
        assert task_calls(box) == [CREATE_TASK, DELETE_TASK, CREATE_TASK, CREATE_TASK]
        assert sc_calls(box) == [config("demand"), config("disabled"), config("demand"),
                                 config("demand")]
        assert box.probe.reg(STATE_KEY, "RAMDisk") == {"RAMDisk": expect.binary(b"Z")}
        assert start_type(box) == "demand"
