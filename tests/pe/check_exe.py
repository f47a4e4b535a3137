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

Every expected value is written out here rather than read from res/, so a wrong
byte in a resource source file is caught too. Prints one line per check and a
closing "N passed, M failed"; exits 1 if any check failed.
"""
import struct
from pathlib import Path
import sys
import xml.etree.ElementTree as ET

import pefile

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from expected import MESSAGES, WEB_CONFIG  # noqa: E402

RT_ICON = 3
RT_MESSAGETABLE = 11
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

RELOCS_STRIPPED = 0x0001  # file header characteristics
DYNAMIC_BASE = 0x0040  # DLL characteristics, as the ones below
# Name, bit, and whether only a 64-bit image can have it.
PROTECTIONS = [
    ("NX_COMPAT", 0x0100, False),
    ("TERMINAL_SERVER_AWARE", 0x8000, False),
    ("HIGH_ENTROPY_VA", 0x0020, True),
]

LANG_NEUTRAL = 0x0000
LANG_EN_US = 0x0409

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "shell32.dll", "msvcrt.dll", "comctl32.dll"}

ICON_SIZES = [256, 128, 64, 48, 32, 16]

VERSION_STRINGS = {
    "CompanyName": "Velkamo",
    "ProductName": "Brisova",
    "FileDescription": "Brisova RAM disk configuration for HLS",
    "FileVersion": "1.0.0.0",
    "ProductVersion": "1.0.0.0",
    "OriginalFilename": "Brisova.exe",
    "InternalName": "Brisova",
    "LegalCopyright": "Copyright (C) 2026 Velkamo",
}


class Mismatch(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Mismatch(message)


def load_resources(pe):
    """{(type, name): {lang: bytes}}; type and name are ints or upper-case strings."""
    found = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return found

    def key(entry):
        return str(entry.name).upper() if entry.name is not None else entry.id

    for rtype in root.entries:
        for rname in rtype.directory.entries:
            langs = found.setdefault((key(rtype), key(rname)), {})
            for rlang in rname.directory.entries:
                data = rlang.data.struct
                langs[rlang.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def resource(res, rtype, name, lang):
    """The one resource of that type and name; it must exist in that language only."""
    langs = res.get((rtype, name))
    expect(langs, f"resource type {rtype!r} id {name} is missing")
    expect(list(langs) == [lang],
           f"resource type {rtype!r} id {name}: languages {[hex(l) for l in langs]}, "
           f"expected only {lang:#06x}")
    return langs[lang]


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


def check_message_table(pe, res):
    data = resource(res, RT_MESSAGETABLE, 1, LANG_NEUTRAL)
    expect(len(data) >= 16, f"message table is only {len(data)} bytes")
    (blocks,) = struct.unpack_from("<I", data, 0)
    expect(blocks == 1, f"{blocks} blocks, expected 1")
    low, high, offset = struct.unpack_from("<III", data, 4)
    expect((low, high) == (1, 2), f"block covers ids {low}..{high}, expected 1..2")
    for msg_id in range(low, high + 1):
        where = f"message {msg_id} at offset {offset}"
        expect(offset + 4 <= len(data), f"{where}: entry header beyond the table")
        length, flags = struct.unpack_from("<HH", data, offset)
        expect(flags == 1, f"{where}: flags {flags}, expected 1 (UTF-16)")
        expect(length >= 6 and length % 4 == 0,
               f"{where}: entry length {length} is not a multiple of 4 holding a NUL")
        expect(offset + length <= len(data), f"{where}: entry runs past the table")
        raw = data[offset + 4:offset + length]
        units = [raw[i:i + 2] for i in range(0, len(raw) - 1, 2)]
        expect(b"\0\0" in units, f"{where}: text is not NUL-terminated")
        end = units.index(b"\0\0") * 2
        text = raw[:end].decode("utf-16-le")
        expect("\r" not in text and "\n" not in text, f"{where}: text holds a line break: {text!r}")
        expect(text == MESSAGES[msg_id], f"{where}: text {text!r}, expected {MESSAGES[msg_id]!r}")
        expect(raw[end:].strip(b"\0") == b"", f"{where}: non-zero bytes after the NUL")
        offset += length
    return "one block 1..2, UTF-16, exact texts"


def check_config(pe, res):
    data = resource(res, "CONFIG", 1, LANG_NEUTRAL)
    for i, (got, want) in enumerate(zip(data, WEB_CONFIG)):
        line = WEB_CONFIG.count(b"\n", 0, i) + 1
        expect(got == want, f"byte {i} (line {line}) is {got:#04x}, expected {want:#04x}")
    expect(len(data) == len(WEB_CONFIG), f"{len(data)} bytes, expected {len(WEB_CONFIG)}")
    return "299 bytes, identical to the template"


def icon_image(data, size):
    """Describes an RT_ICON image after checking it is size x size at 32 bits per pixel."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        expect(data[12:16] == b"IHDR", "PNG without IHDR")
        width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
        expect((width, height) == (size, size), f"PNG is {width}x{height}, expected {size}x{size}")
        expect((depth, colour) == (8, 6),
               f"PNG depth {depth} colour type {colour}, expected 8-bit RGBA (32 bpp)")
        return "PNG"
    expect(len(data) >= 40, f"{len(data)} bytes, too short for a bitmap header")
    hsize, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 0)
    expect(hsize == 40, f"bitmap header size {hsize}, expected 40")
    # The height counts the colour image and the AND mask below it.
    expect((width, height) == (size, 2 * size),
           f"bitmap is {width}x{height}, expected {size}x{2 * size}")
    expect(bits == 32, f"bitmap has {bits} bits per pixel, expected 32")
    mask_row = (size + 31) // 32 * 4
    need = 40 + size * size * 4 + mask_row * size
    expect(len(data) >= need, f"bitmap is {len(data)} bytes, expected at least {need}")
    return "BMP"


def check_icon(pe, res):
    group = resource(res, RT_GROUP_ICON, 1, LANG_NEUTRAL)
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    expect((reserved, kind) == (0, 1), f"group header {reserved},{kind}, expected 0,1 (icons)")
    expect(count == len(ICON_SIZES), f"{count} images, expected {len(ICON_SIZES)}")
    expect(len(group) >= 6 + 14 * count, f"group of {len(group)} bytes is cut short")
    sizes, kinds = [], []
    for i in range(count):
        w, h, colours, _, planes, bits, nbytes, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        where = f"image {i + 1} (RT_ICON {icon_id})"
        expect(w == h, f"{where}: {w}x{h} is not square")
        expect(bits == 32, f"{where}: directory says {bits} bits per pixel, expected 32")
        langs = res.get((RT_ICON, icon_id))
        expect(langs, f"{where}: the icon image is missing")
        data = next(iter(langs.values()))
        expect(len(data) == nbytes, f"{where}: {len(data)} bytes, directory says {nbytes}")
        try:
            kinds.append(icon_image(data, w))
        except Mismatch as e:
            raise Mismatch(f"{where}: {e}") from None
        sizes.append(w)
    expect(sorted(sizes, reverse=True) == ICON_SIZES, f"sizes {sizes}, expected {ICON_SIZES}")
    return ", ".join(f"{s} {k}" for s, k in zip(sizes, kinds))


def version_nodes(data, offset=0, end=None):
    """Parses VS_VERSIONINFO nodes: yields (key, value bytes, value type, children)."""
    end = len(data) if end is None else end
    while offset + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        expect(length >= 6 and offset + length <= end,
               f"version node at {offset} has a bad length {length}")
        pos = offset + 6
        key_end = pos
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
            expect(key_end < offset + length, f"version node at {offset}: unterminated key")
        key = data[pos:key_end].decode("utf-16-le")
        pos = (key_end + 2 + 3) & ~3
        size = value_length * 2 if value_type == 1 else value_length
        value = data[pos:pos + size]
        children_at = (pos + size + 3) & ~3
        children = list(version_nodes(data, children_at, offset + length))
        yield key, value, value_type, children
        offset = (offset + length + 3) & ~3


def check_version(pe, res):
    data = resource(res, RT_VERSION, 1, LANG_EN_US)
    nodes = list(version_nodes(data))
    expect(len(nodes) == 1 and nodes[0][0] == "VS_VERSION_INFO",
           "the record does not start with VS_VERSION_INFO")
    _, fixed, _, children = nodes[0]
    expect(len(fixed) == 52, f"fixed file info is {len(fixed)} bytes, expected 52")
    signature, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<6I", fixed)
    expect(signature == 0xFEEF04BD, f"fixed file info signature {signature:#x}")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    expect(dotted(file_ms, file_ls) == "1.0.0.0", f"file version {dotted(file_ms, file_ls)}")
    expect(dotted(prod_ms, prod_ls) == "1.0.0.0", f"product version {dotted(prod_ms, prod_ls)}")

    blocks = {key: kids for key, _, _, kids in children}
    expect("StringFileInfo" in blocks, "no StringFileInfo block")
    tables = {key.upper(): kids for key, _, _, kids in blocks["StringFileInfo"]}
    expect(list(tables) == ["040904B0"], f"string tables {list(tables)}, expected only 040904B0")
    strings = {}
    for key, value, value_type, _ in tables["040904B0"]:
        text = value.decode("utf-16-le") if value_type == 1 else value.decode("latin-1")
        strings[key] = text.rstrip("\0")
    for key, want in VERSION_STRINGS.items():
        expect(key in strings, f"string {key} is missing")
        expect(strings[key] == want, f"{key} is {strings[key]!r}, expected {want!r}")

    expect("VarFileInfo" in blocks, "no VarFileInfo block")
    translations = {key: value for key, value, _, _ in blocks["VarFileInfo"]}
    expect("Translation" in translations, "no Translation value")
    pairs = [struct.unpack_from("<HH", translations["Translation"], i)
             for i in range(0, len(translations["Translation"]) - 3, 4)]
    expect(pairs == [(0x0409, 1200)],
           f"translation {[(hex(l), c) for l, c in pairs]}, expected [(0x409, 1200)]")
    return "1.0.0.0, U.S. English / 1200, all string fields"


def check_manifest(pe, res):
    langs = res.get((RT_MANIFEST, 1))
    expect(langs, "manifest (type 24, id 1) is missing")
    expect(len(langs) == 1, f"manifest in {len(langs)} languages, expected one")
    root = ET.fromstring(next(iter(langs.values())))
    levels = [e for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    expect(len(levels) == 1, f"{len(levels)} requestedExecutionLevel elements, expected 1")
    level = levels[0].get("level")
    expect(level == "requireAdministrator", f"execution level {level!r}, expected requireAdministrator")
    expect(levels[0].get("uiAccess") == "false", "uiAccess is not false")
    names = [e.get("name") for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
    expect("Velkamo.Brisova" in names, f"assembly identities {names}, expected Velkamo.Brisova")
    # No side-by-side dependency: building its activation context costs every
    # unattended run start-up time, for a look only the first run would show.
    expect(names == ["Velkamo.Brisova"], f"assembly identities {names}, expected only Velkamo.Brisova")
    versions = [e.get("version") for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
    expect(versions == ["1.0.0.0"], f"assembly version {versions}, expected 1.0.0.0 as in the version record")
    return "requireAdministrator, version 1.0.0.0, no side-by-side dependency"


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
