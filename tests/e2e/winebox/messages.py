"""The program's own message table, read from its executable (pefile), and its
texts rendered with an event's strings as the Event Viewer shows them."""

from __future__ import annotations

import re
import struct
from pathlib import Path

import pefile

RT_MESSAGETABLE = 11
EVENT_TYPES = {1: "Error", 2: "Warning", 4: "Information", 8: "Success audit", 16: "Failure audit"}


def parse_message_table(block_data: bytes) -> dict[int, str]:
    """Message id -> text, from a MESSAGE_RESOURCE_DATA block."""
    messages = {}
    (blocks,) = struct.unpack_from("<I", block_data, 0)
    for b in range(blocks):
        low, high, at = struct.unpack_from("<III", block_data, 4 + 12 * b)
        for message_id in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", block_data, at)
            raw = block_data[at + 4:at + length]
            text = raw.decode("utf-16-le" if flags & 1 else "cp1252")
            messages[message_id] = text.split("\0", 1)[0]
            at += length
    return messages


def read_message_table(exe: Path) -> dict[int, str]:
    """Message id -> text, from the RT_MESSAGETABLE resource id 1 of a PE file."""
    pe = pefile.PE(str(exe), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MESSAGETABLE:
            continue
        for name in kind.directory.entries:
            if name.id == 1:
                data = name.directory.entries[0].data.struct
                return parse_message_table(pe.get_data(data.OffsetToData, data.Size))
    raise KeyError(f"{exe} has no message table 1")


def event_lines(table: dict[int, str], events) -> list[str]:
    """Events as the Event Viewer lists them, rendered from a message table."""
    lines = []
    for event in events:
        text = render_message(table.get(event.id, "(no text for this id)"), event.strings)
        data = f", {event.data_size} bytes of data" if event.data_size else ""
        lines.append(f"{EVENT_TYPES.get(event.type, event.type)}, event {event.id}, "
                     f"category {event.category}{data}: {text}")
    return lines


def render_message(template: str, strings: list[str]) -> str:
    """%1, %2, ... replaced as the Event Viewer does."""
    return re.sub(r"%(\d+)", lambda m: strings[int(m.group(1)) - 1], template)
