"""The resources the program carries and reads: the message table the event
log renders, the web.config template and the icon group; and reading them
out of the file."""
import struct

from checks import Mismatch, expect
from expected import MESSAGES, WEB_CONFIG

RT_ICON = 3
RT_MESSAGETABLE = 11
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

LANG_NEUTRAL = 0x0000
LANG_EN_US = 0x0409

ICON_SIZES = [256, 128, 64, 48, 32, 16]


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
