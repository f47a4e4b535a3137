"""Brisova's Windows Installer package, made on Linux with wixl (Debian's msitools).

    build_msi(exe, version, stamp, out)

writes `out` from a built Brisova.exe: a 32-bit per-machine package described
by Brisova.wxs.in beside this file. The same inputs give the same bytes: the
product code follows from the version, the package code from the contents,
and every time stored in the file (the cabinet's file time, the summary
information's dates) is `stamp`, the commit's time.
"""

from __future__ import annotations

import hashlib
from html import escape
import os
import shutil
import string
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

TEMPLATE = Path(__file__).resolve().parent / "Brisova.wxs.in"
ICON = Path(__file__).resolve().parents[1] / "res" / "Brisova.ico"  # Programs and Features

# Product and package codes are name-based UUIDs in this namespace of Brisova's own.
CODES = uuid.UUID("8C2E6F14-5A3B-4D97-B0E1-7F4C9A2D6E35")

# What msibuild -s writes into the summary information besides the package code.
AUTHOR = "Velkamo"
LANGUAGE = "1033"   # US English, as the program's version record says
PLATFORM = f"Intel;{LANGUAGE}"

# The start types sc.exe gives a service (not a driver), with the Start value
# each has in the service's key; delayed-auto is 2 with DelayedAutostart 1.
# Any other Start (0 boot and 1 system, which sc.exe refuses for a service,
# none, or another number) sets no FoundStart: the package then leaves the
# start type as it is, at install, upgrade, rollback and removal.
START_TYPES = {"auto": 2, "delayed-auto": 2, "demand": 3, "disabled": 4}
# Removal puts back the start type found, except these, which become automatic.
NOT_KEPT = ("auto", "demand")

# Neither this version nor an older one installed: the only run that RAMDISK sets up.
FIRST_INSTALL = "NOT Installed AND NOT OLDER_BRISOVA_FOUND"

# Windows Installer's custom action type bits.
EXE_FROM_PROPERTY, RETURN_IGNORE, ROLLBACK, IN_SCRIPT, NO_IMPERSONATE = 50, 64, 256, 1024, 2048

# The deferred actions that Brisova.wxs.in marks as rollback actions by name.
ROLLBACK_ACTIONS = ("TaskBackRollback", "TaskGoneRollback", "TaskSavedRollback",
                    "SavedTaskGoneRollback", "LetterBackRollback", "LetterGoneRollback",
                    "StartBackRollback")

# The file in the program's folder where a first install saves a task of
# its name that it finds (a short name: the RemoveFile table takes one as it is).
SAVED_TASK = "oldtask.xml"

# Public properties that the install running as SYSTEM takes from the client
# (with a user interface, the searches and the upgrade's detection run
# there): what an upgrade finds and what the command line gives.
SECURE_PROPERTIES = ("NEWER_BRISOVA_FOUND", "OLDER_BRISOVA_FOUND", "RAMDISK", "MEDIA_SERVER_START",
                     "MEDIA_SERVER_DELAYED", "STORED_RAMDISK", "RECORDED_START")


def project_version(build_folder: Path) -> str:
    """The CMake project's version a build folder was configured with."""
    for line in (build_folder / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_PROJECT_VERSION:"):
            return line.split("=", 1)[1]
    raise RuntimeError(f"no CMAKE_PROJECT_VERSION in {build_folder}'s cache")


def product_code(version: str) -> str:
    """A major upgrade needs a new product code for every version."""
    return str(uuid.uuid5(CODES, f"product {version}")).upper()


def package_code(contents: bytes) -> str:
    return str(uuid.uuid5(CODES, "package " + hashlib.sha256(contents).hexdigest())).upper()


def set_property(action: str, prop: str, value: str, sequence: int, condition: str) -> tuple[str, str]:
    return (f'    <CustomAction Id="{action}" Property="{prop}" Value="{value}"/>',
            f'      <Custom Action="{action}" Sequence="{sequence}">{escape(condition, quote=False)}</Custom>')


def joined(parts: list[tuple[str, str]]) -> tuple[str, str]:
    return "\n".join(action for action, _ in parts), "\n".join(step for _, step in parts)


def letter_parts() -> tuple[str, str]:
    """LetterCode, the hex code of the letter RAMDISK names (either case).
    Set before LaunchConditions, which refuses a RAMDISK that set none."""
    return joined([set_property(f"Letter{letter}", "LetterCode", f"{ord(letter):02X}", 51 + index,
                                f'RAMDISK~="{letter}"')
                   for index, letter in enumerate(string.ascii_uppercase)])


def found_parts() -> tuple[str, str]:
    """What the machine holds before anything is changed, for the rollback:
    StoredLetterCode, the stored letter's code (compared case-blind: how
    the raw value spells its hex digits is not documented); FoundStart, the
    start type in sc.exe's word. NewLetterCode, the letter this run
    stores: RAMDISK's at a first install, else the stored one, which an
    upgrade keeps whatever RAMDISK says; none in maintenance."""
    parts = [set_property(f"StoredLetter{letter}", "StoredLetterCode", f"{ord(letter):02X}",
                          110 + index, f'STORED_RAMDISK~="#x{ord(letter):02X}"')
             for index, letter in enumerate(string.ascii_uppercase)]
    parts.append(set_property("NewLetterGiven", "NewLetterCode", "[LetterCode]", 140,
                              f"{FIRST_INSTALL} AND LetterCode"))
    parts.append(set_property("NewLetterKept", "NewLetterCode", "[StoredLetterCode]", 141,
                              "NOT Installed AND StoredLetterCode AND "
                              "(NOT RAMDISK OR OLDER_BRISOVA_FOUND)"))
    for index, (word, start) in enumerate(START_TYPES.items()):
        delayed = {"auto": ' AND MEDIA_SERVER_DELAYED<>"#1"',
                   "delayed-auto": ' AND MEDIA_SERVER_DELAYED="#1"'}.get(word, "")
        parts.append(set_property(f"FoundStart{index}", "FoundStart", word, 150 + index,
                                  f'MEDIA_SERVER_START="#{start}"{delayed}'))
    return joined(parts)


def start_parts() -> tuple[str, str]:
    """StartOnRemoval: what an older package recorded (a word, or the
    number packages before wrote), else the start type found now."""
    parts = []
    for index, (word, start) in enumerate(START_TYPES.items()):
        if word in NOT_KEPT:
            continue
        recorded = f'RECORDED_START="{word}"'
        if word != "delayed-auto":
            recorded += f' OR RECORDED_START="#{start}"'
        parts.append(set_property(f"StartOnRemoval{index}", "StartOnRemoval", word, 160 + index,
                                  f'{recorded} OR (NOT RECORDED_START AND FoundStart="{word}")'))
    return joined(parts)


def source(exe: Path, version: str) -> str:
    fields = {"@VERSION@": version, "@PRODUCT_CODE@": product_code(version), "@EXE@": str(exe),
              "@SAVED_TASK@": SAVED_TASK}
    for name, make in (("LETTER", letter_parts), ("FOUND", found_parts), ("START", start_parts)):
        fields[f"@{name}_ACTIONS@"], fields[f"@{name}_SEQUENCE@"] = make()
    text = TEMPLATE.read_text(encoding="utf-8")
    for field, value in fields.items():
        text = text.replace(field, value)
    return text


def run_at(stamp: int, command: list[str], cwd: Path | None = None) -> None:
    """Runs `command` with the clock stopped at `stamp`, so that every time it
    writes into the package is that one. Warnings count as errors: this wixl
    drops what it cannot write with no more than a warning."""
    frozen = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(stamp))
    env = dict(os.environ, TZ="UTC", G_DEBUG="fatal-warnings")
    subprocess.run(["faketime", "-f", frozen, *command], env=env, cwd=cwd, check=True)


def msibuild_query(stamp: int, msi: Path, query: str) -> None:
    run_at(stamp, ["msibuild", str(msi), "-q", query])


def set_package_code(stamp: int, msi: Path, version: str, code: str) -> None:
    run_at(stamp, ["msibuild", str(msi), "-s", f"Brisova {version}", AUTHOR, PLATFORM,
                   "{" + code + "}"])


def build_msi(exe: Path, version: str, stamp: int, out: Path) -> Path:
    with tempfile.TemporaryDirectory(prefix="brisova-msi-") as work_name:
        work = Path(work_name)
        # The cabinet stores the file's time.
        program = work / "Brisova.exe"
        shutil.copyfile(exe, program)
        os.utime(program, (stamp, stamp))
        shutil.copyfile(ICON, work / ICON.name)
        wxs = work / "Brisova.wxs"
        # This wixl takes only file names relative to the folder it runs in.
        wxs.write_text(source(Path(program.name), version), encoding="utf-8")
        draft = work / "draft.msi"
        run_at(stamp, ["wixl", "-a", "x86", "-o", draft.name, wxs.name], cwd=work)

        # Rollback and secure properties: what this wixl cannot write itself.
        rollback = EXE_FROM_PROPERTY | RETURN_IGNORE | ROLLBACK | IN_SCRIPT | NO_IMPERSONATE
        for action in ROLLBACK_ACTIONS:
            msibuild_query(stamp, draft, f"UPDATE CustomAction SET Type={rollback} "
                                         f"WHERE Action='{action}'")
        # A task of the package's name that a first install found, as it saved
        # it (SaveTask), goes at removal. This wixl has no RemoveFile element.
        msibuild_query(stamp, draft, "INSERT INTO RemoveFile (FileKey, Component_, FileName, "
                                     f"DirProperty, InstallMode) VALUES ('RemoveSavedTask', 'Program', "
                                     f"'{SAVED_TASK}', 'INSTALLDIR', 2)")
        # The program's version, as its version record has it: without one
        # Windows Installer takes the file for unversioned when it compares.
        msibuild_query(stamp, draft, f"UPDATE File SET Version='{version}', Language='{LANGUAGE}' "
                                     "WHERE File='BrisovaExe'")
        # A file hash is for unversioned files only; wixl writes one for every file.
        msibuild_query(stamp, draft, "DELETE FROM MsiFileHash WHERE File_='BrisovaExe'")
        msibuild_query(stamp, draft, "DELETE FROM Property WHERE Property='SecureCustomProperties'")
        msibuild_query(stamp, draft, "INSERT INTO Property (Property, Value) VALUES "
                                     f"('SecureCustomProperties', '{';'.join(SECURE_PROPERTIES)}')")

        # wixl draws a random package code: a fixed one first, then one that
        # follows from the contents so written.
        set_package_code(stamp, draft, version, str(uuid.UUID(int=0)))
        set_package_code(stamp, draft, version, package_code(draft.read_bytes()))
        out.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(draft, out)
    return out
