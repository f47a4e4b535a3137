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
import os
import shutil
import string
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

TEMPLATE = Path(__file__).resolve().parent / "Brisova.wxs.in"

# Product and package codes are name-based UUIDs in this namespace of Brisova's own.
CODES = uuid.UUID("8C2E6F14-5A3B-4D97-B0E1-7F4C9A2D6E35")

# What msibuild -s writes into the summary information besides the package code.
AUTHOR = "Velkamo"
PLATFORM = "Intel;1033"

# Removal puts back a start type other than these two, which become automatic (2).
KEPT_START_TYPES = (0, 1, 4)

# Windows Installer's custom action type bits.
EXE_FROM_PROPERTY, RETURN_IGNORE, ROLLBACK, IN_SCRIPT, NO_IMPERSONATE = 50, 64, 256, 1024, 2048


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


def letter_parts() -> tuple[str, str]:
    """LETTER_CODE, the hex code of the letter to store: from RAMDISK (either
    case), else from a stored letter that an upgrade keeps. Set before
    LaunchConditions, which refuses a RAMDISK that set none."""
    actions, sequence = [], []
    for index, letter in enumerate(string.ascii_uppercase):
        code = f"{ord(letter):02X}"
        actions.append(f'    <CustomAction Id="Letter{letter}" Property="LETTER_CODE" Value="{code}"/>')
        sequence.append(f'      <Custom Action="Letter{letter}" Sequence="{51 + index}">'
                        f'RAMDISK~="{letter}" OR (NOT RAMDISK AND STORED_RAMDISK="#x{code}")</Custom>')
    return "\n".join(actions), "\n".join(sequence)


def start_parts() -> tuple[str, str]:
    """START_ON_REMOVAL: what an older package recorded, else the start type found now."""
    actions, sequence = [], []
    for start in KEPT_START_TYPES:
        actions.append(f'    <CustomAction Id="StartOnRemoval{start}" Property="START_ON_REMOVAL" '
                       f'Value="{start}"/>')
        sequence.append(f'      <Custom Action="StartOnRemoval{start}" Sequence="{80 + start}">'
                        f'RECORDED_START="#{start}" OR '
                        f'(NOT RECORDED_START AND MEDIA_SERVER_START="#{start}")</Custom>')
    return "\n".join(actions), "\n".join(sequence)


def source(exe: Path, version: str) -> str:
    letter_actions, letter_sequence = letter_parts()
    start_actions, start_sequence = start_parts()
    fields = {"@VERSION@": version, "@PRODUCT_CODE@": product_code(version), "@EXE@": str(exe),
              "@LETTER_ACTIONS@": letter_actions, "@LETTER_SEQUENCE@": letter_sequence,
              "@START_ACTIONS@": start_actions, "@START_SEQUENCE@": start_sequence}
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
        wxs = work / "Brisova.wxs"
        # This wixl takes only file names relative to the folder it runs in.
        wxs.write_text(source(Path(program.name), version), encoding="utf-8")
        draft = work / "draft.msi"
        run_at(stamp, ["wixl", "-a", "x86", "-o", draft.name, wxs.name], cwd=work)

        # Rollback and secure properties: what this wixl cannot write itself.
        rollback = EXE_FROM_PROPERTY | RETURN_IGNORE | ROLLBACK | IN_SCRIPT | NO_IMPERSONATE
        msibuild_query(stamp, draft, f"UPDATE CustomAction SET Type={rollback} "
                                     "WHERE Action='CreateTaskRollback'")
        msibuild_query(stamp, draft, "DELETE FROM Property WHERE Property='SecureCustomProperties'")
        msibuild_query(stamp, draft, "INSERT INTO Property (Property, Value) VALUES "
                                     "('SecureCustomProperties', "
                                     "'NEWER_BRISOVA_FOUND;OLDER_BRISOVA_FOUND;RAMDISK')")

        # wixl draws a random package code: a fixed one first, then one that
        # follows from the contents so written.
        set_package_code(stamp, draft, version, str(uuid.UUID(int=0)))
        set_package_code(stamp, draft, version, package_code(draft.read_bytes()))
        out.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(draft, out)
    return out
