"""The image itself: its form (PE32 or PE32+, GUI), that it can be moved
(relocations), the system's protections it opts into, and that it imports
from system DLLs only."""
from checks import expect

RELOCS_STRIPPED = 0x0001  # file header characteristics
DYNAMIC_BASE = 0x0040  # DLL characteristics, as the ones below
# Name, bit, and whether only a 64-bit image can have it.
PROTECTIONS = [
    ("NX_COMPAT", 0x0100, False),
    ("TERMINAL_SERVER_AWARE", 0x8000, False),
    ("HIGH_ENTROPY_VA", 0x0020, True),
]

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "shell32.dll", "msvcrt.dll", "comctl32.dll"}


def check_headers(pe, res, wide):
    want_magic, want_machine, form = (0x20B, 0x8664, "PE32+, x86-64") if wide else (
        0x10B, 0x14C, "PE32, i386")
    machine = pe.FILE_HEADER.Machine
    magic = pe.OPTIONAL_HEADER.Magic
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    expect(magic == want_magic, f"optional header magic {magic:#x}, expected {want_magic:#x} ({form})")
    expect(machine == want_machine, f"machine {machine:#x}, expected {want_machine:#x} ({form})")
    expect(subsystem == 2, f"subsystem {subsystem}, expected 2 (Windows GUI)")
    return f"{form}, GUI subsystem"


def check_relocatable(pe, res):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    expect(flags & DYNAMIC_BASE, f"DllCharacteristics {flags:#06x} lacks DYNAMIC_BASE")
    expect(not pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED,
           "the file header says the relocations are stripped")
    # Without them the loader cannot move the image, whatever the flag says.
    blocks = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
    fixups = sum(1 for block in blocks for entry in block.entries if entry.type != 0)
    expect(fixups, "no base relocations")
    return f"DYNAMIC_BASE, {fixups} base relocations"


def check_protections(pe, res):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    wanted = [(name, bit) for name, bit, wide_only in PROTECTIONS if wide or not wide_only]
    missing = [name for name, bit in wanted if not flags & bit]
    expect(not missing, f"DllCharacteristics {flags:#06x} lacks {', '.join(missing)}")
    return ", ".join(name for name, _ in wanted)


def check_imports(pe, res):
    dlls = []
    for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        dlls += [e.dll.decode("ascii", "replace") for e in getattr(pe, attr, [])]
    expect(dlls, "no imports at all")
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    expect(not foreign, f"imports from non-system DLLs: {', '.join(foreign)}")
    return "system DLLs only: " + ", ".join(dlls)
