#!/usr/bin/env python3
"""Writes messages.bin, the message table that Brisova.rc embeds as MESSAGETABLE 1.

The layout is the binary form the event log viewer reads: a count of blocks,
one block per run of consecutive message ids, then the entries of each block.
Every entry is stored as UTF-16LE (flag 1), ends with a NUL and is padded with
zeros to a multiple of four bytes; its length field counts the whole entry.
The texts carry no trailing line break, so the viewer shows them as they are.

Run it from anywhere: python3 res/make_messages.py
"""
import os
import struct
import sys

# Message id -> text. Event ids 1 and 2 use these ids directly.
MESSAGES = {
    1: "IIS has been successfully configured.",
    2: "Error while configuring: %1: %2",
}

UNICODE_ENTRY = 1


def entry(text):
    body = text.encode("utf-16-le") + b"\0\0"
    body += b"\0" * (-(4 + len(body)) % 4)
    return struct.pack("<HH", 4 + len(body), UNICODE_ENTRY) + body


def table(messages):
    ids = sorted(messages)
    if ids != list(range(ids[0], ids[-1] + 1)):
        raise ValueError("message ids must be consecutive to fit one block")
    entries = b"".join(entry(messages[i]) for i in ids)
    offset = 4 + 12  # the block count and the one block record
    return struct.pack("<IIII", 1, ids[0], ids[-1], offset) + entries


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "messages.bin")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    data = table(MESSAGES)
    with open(out, "wb") as f:
        f.write(data)
    print(f"{out}: {len(data)} bytes")


if __name__ == "__main__":
    main()
