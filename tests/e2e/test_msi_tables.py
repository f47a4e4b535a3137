"""The Windows Installer package's tables, read with msiinfo (no Wine): what
Wine's msiexec does not show but Windows Installer goes by."""
import re
import subprocess

import pefile
import pytest

from msi import build_msi, product_code, project_version
from recorded_release import releases
from winebox import BUILDS, REPO, SHIPPED

SHIPPED_EXE = BUILDS[SHIPPED]

# Custom action type bits.
ROLLBACK, IN_SCRIPT, NO_IMPERSONATE = 0x100, 0x400, 0x800

# What each tool's deferred actions change on the machine.
CHANGED_BY = {"SCHTASKS": "task", "REG": "letter", "SC": "start type"}


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("tables") / "Brisova.msi"
    return build_msi(SHIPPED_EXE, project_version(SHIPPED_EXE.parent),
                     int(SHIPPED_EXE.stat().st_mtime), out)


def table(msi, name: str) -> list[list[str]]:
    """The rows of a table as msiinfo exports it (three header lines). It
    writes a table's binary streams into a folder of the current one."""
    text = subprocess.run(["msiinfo", "export", str(msi), name], check=True, cwd=msi.parent,
                          capture_output=True, text=True).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def test_installer_version_is_one_that_vista_and_server_2008_have(package):
    info = subprocess.run(["msiinfo", "suminfo", str(package)], check=True,
                          capture_output=True, text=True).stdout
    assert re.search(r"^Version: 200 ", info, re.MULTILINE), info


def test_older_version_is_removed_inside_the_transaction(package):
    sequence = {action: int(number) for action, _, number in table(package, "InstallExecuteSequence")}
    initialize, remove = sequence["InstallInitialize"], sequence["RemoveExistingProducts"]
    assert initialize < remove < sequence["InstallFinalize"]
    assert [a for a, n in sequence.items() if initialize < n < remove] == []


def test_every_deferred_change_has_a_rollback_scheduled_before_it(package):
    sequence = {action: (condition, int(number))
                for action, condition, number in table(package, "InstallExecuteSequence")}
    actions = {row[0]: (int(row[1]), row[2], row[3]) for row in table(package, "CustomAction")}
    deferred = {name: action for name, action in actions.items() if action[0] & IN_SCRIPT}
    rollbacks = {name for name, (kind, _, _) in deferred.items() if kind & ROLLBACK}
    changes = set(deferred) - rollbacks
    assert changes == {"CreateTask", "ReplaceTask", "StoreLetter", "SetManualStart", "KeepStart",
                       "DeleteTask", "DeleteStateKey", "RestoreStart"}
    # A first install's task is taken away by a rollback scheduled right
    # after its create, under the same condition: a create refused because
    # a task of that name was there (made by someone else) takes nothing away.
    create, gone = sequence["CreateTask"], sequence["TaskGoneRollback"]
    assert gone == (create[0], create[1] + 1)
    start = sequence["InstallInitialize"][1]
    for change in changes - {"CreateTask"}:
        _, tool, _ = deferred[change]
        undone_by = [name for name in rollbacks if deferred[name][1] == tool
                     and start < sequence[name][1] < sequence[change][1]]
        assert undone_by, f"nothing rolls back {change}, which changes the {CHANGED_BY[tool]}"
    for name in changes | rollbacks:
        assert deferred[name][0] & NO_IMPERSONATE, f"{name} would run as the user, not as SYSTEM"


def custom_steps(package) -> dict[str, tuple[int, str, str]]:
    """Each custom action in the execute sequence: its type, target and condition."""
    conditions = {action: condition for action, condition, _ in table(package, "InstallExecuteSequence")}
    return {row[0]: (int(row[1]), row[3], conditions[row[0]])
            for row in table(package, "CustomAction") if row[0] in conditions}


def test_an_upgrade_skips_the_removal_steps_and_keeps_the_start_type(package):
    """Windows sets UPGRADINGPRODUCTCODE while an upgrade removes the older
    version (Wine's msiexec does not): then the task, the state key and the
    start type stay, and the newer version gives the media server the start
    type it found, not the manual start of a first install."""
    steps = custom_steps(package)
    removal = {name for name, (kind, _, condition) in steps.items()
               if kind & IN_SCRIPT and not kind & ROLLBACK and 'REMOVE="ALL"' in condition}
    assert removal == {"DeleteTask", "DeleteStateKey", "RestoreStart"}
    for name in removal:
        assert "NOT UPGRADINGPRODUCTCODE" in steps[name][2], name
    assert steps["KeepStart"][1] == "config UMediaServer start= [FOUND_START]"
    assert re.search(r"(?<!NOT )OLDER_BRISOVA_FOUND", steps["KeepStart"][2])
    assert "NOT OLDER_BRISOVA_FOUND" in steps["SetManualStart"][2]


def test_ramdisk_is_checked_at_a_first_install_only(package):
    """A transform's RAMDISK, applied by Windows at every later run, refuses
    no removal, repair or upgrade (nor the older version's removal in it)."""
    conditions = [condition for condition, _ in table(package, "LaunchCondition")]
    about_ramdisk = [c for c in conditions if "RAMDISK" in c]
    assert len(about_ramdisk) == 3
    for condition in about_ramdisk:
        assert condition.startswith("Installed OR OLDER_BRISOVA_FOUND OR NOT RAMDISK OR "), condition


def test_windows_before_vista_is_refused_with_a_message(package):
    """VersionNT is MajorVersion * 100 + MinorVersion: 600 for Vista and Server
    2008, 501 and 502 for XP and Server 2003. Removal is never refused."""
    refused = {condition: message for condition, message in table(package, "LaunchCondition")
               if "VersionNT" in condition}
    assert list(refused) == ["Installed OR VersionNT >= 600"]
    assert "Windows Vista" in refused["Installed OR VersionNT >= 600"]


def test_the_program_is_versioned_as_its_version_record_says(package):
    """Windows Installer compares versioned files by the File table's version."""
    [row] = table(package, "File")
    version, language = row[4], row[5]
    fixed = pefile.PE(str(SHIPPED_EXE)).VS_FIXEDFILEINFO[0]
    shipped = (f"{fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
               f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}")
    assert version == shipped == project_version(SHIPPED_EXE.parent)
    assert language == "1033"


def test_the_letter_is_put_back_or_taken_away_and_the_start_type_put_back(package):
    """A rollback restores what was found: the old letter, or none; the start type."""
    actions = {row[0]: row[3] for row in table(package, "CustomAction")}
    conditions = {action: condition for action, condition, _ in table(package, "InstallExecuteSequence")}
    assert "[STORED_LETTER_CODE]" in actions["LetterBackRollback"]
    assert "STORED_LETTER_CODE" in conditions["LetterBackRollback"]
    assert actions["LetterGoneRollback"].startswith("delete ")
    assert "NOT STORED_LETTER_CODE" in conditions["LetterGoneRollback"]
    assert actions["StartBackRollback"] == "config UMediaServer start= [FOUND_START]"


def test_start_type_goes_through_the_service_control_manager_and_no_reg_32(package):
    targets = {row[0]: row[3] for row in table(package, "CustomAction")}
    assert targets["SetManualStart"] == "config UMediaServer start= demand"
    assert targets["FindSc"] == "[SystemFolder]sc.exe"
    for action, target in targets.items():
        assert "/reg:32" not in target.lower(), action
        assert "Services\\UMediaServer" not in target, action


def test_stored_letter_is_compared_case_blind(package):
    conditions = [condition for _, condition, _ in table(package, "InstallExecuteSequence")]
    compared = [c for c in conditions if "STORED_RAMDISK" in c]
    assert len(compared) == 26
    assert not [c for c in compared if re.search(r"STORED_RAMDISK\s*(=|<>)", c)]


def test_programs_and_features_shows_the_icon(package):
    properties = dict(row[:2] for row in table(package, "Property"))
    icons = [row[0] for row in table(package, "Icon")]
    assert properties["ARPPRODUCTICON"] in icons


def test_readme_and_guide_give_the_product_code_that_removes_the_release():
    """Every recorded release has its line, and this version too: as the
    coming release until RELEASES records it."""
    version = project_version(SHIPPED_EXE.parent)
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    released = [recorded for recorded, _ in releases()]
    for shown in {*released, version}:
        status = "released" if shown in released else "coming"
        assert f"| {shown} | `{{{product_code(shown)}}}` | {status} |" in readme, shown
    # The guide's examples are those of release 1.0.0.0.
    guide = (REPO / "docs" / "windows.md").read_text(encoding="utf-8")
    codes = set(re.findall(r"\{[0-9A-F-]{36}\}", guide))
    assert codes == {"{" + product_code("1.0.0.0") + "}"}


def test_the_guide_makes_by_hand_the_task_the_package_makes(package):
    """The guide's task is the package's: an upgrade's rollback creates that
    task again; a first install creates it only where no task of that name
    is (no /F), and replaces none."""
    targets = {row[0]: row[3] for row in table(package, "CustomAction")}
    guide = (REPO / "docs" / "windows.md").read_text(encoding="utf-8")
    folder = "%ProgramFiles(x86)%\\Velkamo\\Brisova"
    assert f"set Folder={folder}" in guide   # the script's
    by_hand = {line.strip().removesuffix("|| exit /b 1").strip().replace("%Folder%", folder)
               for line in guide.splitlines()
               if line.strip().startswith("schtasks /Create /TN Brisova ")}
    assert by_hand == {"schtasks " + targets["ReplaceTask"].replace("[INSTALLDIR]", folder + "\\")}
    assert targets["TaskBackRollback"] == targets["ReplaceTask"]
    assert targets["CreateTask"] + " /F" == targets["ReplaceTask"]


# The start types sc.exe gives a service; boot and system are a driver's.
SERVICE_START_TYPES = {"auto", "delayed-auto", "demand", "disabled"}


def test_no_sc_action_can_be_handed_a_start_type_that_sc_refuses_a_service(package):
    """Each property an sc.exe action's start= takes can only hold a service's
    start type: its default and every value an action sets it to."""
    actions = table(package, "CustomAction")
    defaults = dict(row[:2] for row in table(package, "Property"))
    starts = [re.fullmatch(r"config UMediaServer start= (\S+)", target)
              for _, kind, source, target, *_ in actions if int(kind) & 0x3F == 50 and source == "SC"]
    assert starts and all(starts)
    for start in {match[1] for match in starts}:
        prop = re.fullmatch(r"\[(\w+)\]", start)
        if not prop:
            assert start in SERVICE_START_TYPES
            continue
        set_to = {target for _, kind, source, target, *_ in actions
                  if int(kind) & 0x3F == 51 and source == prop[1]}
        given = set_to | ({defaults[prop[1]]} if prop[1] in defaults else set())
        assert given and given <= SERVICE_START_TYPES, (prop[1], given - SERVICE_START_TYPES)


def test_nothing_reads_task_schedulers_private_store(package):
    """Task Scheduler's registry key TaskCache has no documented contract."""
    names = subprocess.run(["msiinfo", "tables", str(package)], check=True,
                           capture_output=True, text=True).stdout.split()
    for name in names:
        for row in table(package, name):
            assert not any("taskcache" in field.lower() for field in row), (name, row)


def test_no_versioned_file_has_a_hash(package):
    """MsiFileHash is for unversioned files: Windows Installer compares a
    versioned file by its version."""
    versioned = {row[0] for row in table(package, "File") if row[4]}
    assert versioned
    assert not versioned & {row[0] for row in table(package, "MsiFileHash")}


# What makes the program and the package: a change in any of them is a new release.
RELEASED_PATHS = ["src", "res", "packaging", "CMakeLists.txt", "cmake", "scripts/release"]


def test_the_version_changed_since_the_last_release_if_what_it_shipped_did():
    """Windows Installer upgrades only when one of the first three numbers
    grows: the same version with other tables ends with 1638 on a machine
    that holds the release (and Wine keeps the old program)."""
    released, commit = releases()[-1]
    changed = subprocess.run(["git", "diff", "--name-only", commit, "--", *RELEASED_PATHS],
                             cwd=REPO, check=True, capture_output=True, text=True).stdout.split()
    version = project_version(SHIPPED_EXE.parent)
    if changed:
        assert [int(n) for n in version.split(".")[:3]] > [int(n) for n in released.split(".")[:3]], \
            f"changed since release {released} ({commit[:7]}) with version {version}: {changed}"
