"""The version record and the manifest: the version written once in
CMakeLists.txt, the record's strings, and the execution level."""
import re
import struct
import xml.etree.ElementTree as ET
from pathlib import Path

from checks import expect
from resources import LANG_EN_US, RT_MANIFEST, RT_VERSION, resource

CMAKE_LISTS = Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def project_version() -> str:
    """The version CMakeLists.txt gives a build unless told another."""
    found = re.search(r"^\s*set\(BRISOVA_VERSION ([0-9.]+)\)", CMAKE_LISTS.read_text(), re.MULTILINE)
    if not found:
        raise RuntimeError(f"no BRISOVA_VERSION in {CMAKE_LISTS}")
    return found.group(1)


VERSION = project_version()
VERSION_STRINGS = {
    "CompanyName": "Velkamo",
    "ProductName": "Brisova",
    "FileDescription": "Brisova RAM disk configuration for HLS",
    "FileVersion": VERSION,
    "ProductVersion": VERSION,
    "OriginalFilename": "Brisova.exe",
    "InternalName": "Brisova",
    "LegalCopyright": "Copyright (C) 2026 Velkamo",
}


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

    expect(dotted(file_ms, file_ls) == VERSION,
           f"file version {dotted(file_ms, file_ls)}, expected {VERSION}")
    expect(dotted(prod_ms, prod_ls) == VERSION,
           f"product version {dotted(prod_ms, prod_ls)}, expected {VERSION}")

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
    return f"{VERSION}, U.S. English / 1200, all string fields"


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
    expect(versions == [VERSION], f"assembly version {versions}, expected {VERSION} as in the version record")
    return f"requireAdministrator, version {VERSION}, no side-by-side dependency"
