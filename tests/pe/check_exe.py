#!/usr/bin/python3
"""Checks the built 32-bit Brisova.exe as a file: headers, imports and resources.

Usage: /usr/bin/python3 tests/pe/check_exe.py build/win32/Brisova.exe
       /usr/bin/python3 tests/pe/check_exe.py --64 build/win64/Brisova.exe

The 32-bit program cannot be started on the build machine, so this is where its
release form is verified: a PE32 GUI image for i386 that needs no DLL beyond
those every Windows has, carrying the message table the event log renders, the
web.config template, the icon group, the version record and the manifest, and
linked with the system's protections: a randomised base, no-execute data and
terminal server awareness. With --64 the same is checked on the 64-bit twin, a
PE32+ image for x86-64, which must have high-entropy addresses as well.

Every expected value is written out here (tests/expected.py) rather than read
from res/, so a wrong byte in a resource source file is caught too; the
version is the one CMakeLists.txt gives. The checks, by what they check:
image.py (form, relocations, protections, imports), resources.py (message
table, web.config template, icon) and version.py (version record, manifest). Prints one line per check and a
closing "N passed, M failed"; exits 1 if any check failed.
"""
import sys
from pathlib import Path

import pefile

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from checks import Mismatch  # noqa: E402
from image import check_headers, check_imports, check_protections, check_relocatable  # noqa: E402
from resources import check_config, check_icon, check_message_table, load_resources  # noqa: E402
from version import check_manifest, check_version  # noqa: E402

CHECKS = [
    ("relocatable", check_relocatable),
    ("protections", check_protections),
    ("imports", check_imports),
    ("message table", check_message_table),
    ("CONFIG template", check_config),
    ("icon group", check_icon),
    ("version record", check_version),
    ("manifest", check_manifest),
]


def main(argv):
    wide = argv[1:2] == ["--64"]
    if len(argv) != 2 + wide:
        print(f"usage: {argv[0]} [--64] PATH/TO/Brisova.exe", file=sys.stderr)
        return 2
    path = argv[-1]
    try:
        pe = pefile.PE(path)
        res = load_resources(pe)
    except (OSError, pefile.PEFormatError) as e:
        print(f"FAIL open {path}: {e}")
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    headers = ("headers", lambda pe, res: check_headers(pe, res, wide))
    for name, check in [headers] + CHECKS:
        try:
            detail = check(pe, res)
        except Mismatch as e:
            print(f"FAIL {name}: {e}")
            failed += 1
        except Exception as e:  # a malformed structure is a failure of that check
            print(f"FAIL {name}: {type(e).__name__}: {e}")
            failed += 1
        else:
            print(f"ok   {name}: {detail}")
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
