"""Registry text as regedit imports it (REGEDIT4: [KEY], [-KEY] and
"name"=value lines), read into the plain steps that make it: delete a key,
create a key, set a value. Plain text in, plain values out: testable without
Wine."""

from __future__ import annotations

import dataclasses
import re

ROOTS = {"HKEY_LOCAL_MACHINE": "HKLM", "HKEY_CURRENT_USER": "HKCU"}
REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4


class Unsupported(ValueError):
    """Registry text that these steps cannot express (regedit imports it)."""


@dataclasses.dataclass(frozen=True)
class Step:
    verb: str                  # "delete", "key" or "set"
    root: str                  # "HKLM" or "HKCU"
    key: str
    name: str | None = None    # "" is the key's default value
    type: int = 0
    data: bytes = b""


_VALUE = re.compile(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$')
_HEX = re.compile(r"^hex(?:\((\w+)\))?:(.*)$")


def _unescape(text: str) -> str:
    return re.sub(r"\\(.)", r"\1", text)


def _data(text: str) -> tuple[int, bytes]:
    if text.startswith('"') and text.endswith('"') and len(text) >= 2:
        return REG_SZ, _unescape(text[1:-1]).encode("cp1252") + b"\0"
    if text.startswith("dword:"):
        return REG_DWORD, int(text[6:], 16).to_bytes(4, "little")
    found = _HEX.match(text)
    if found:
        kind = int(found.group(1), 16) if found.group(1) else REG_BINARY
        pairs = [pair.strip() for pair in found.group(2).split(",") if pair.strip()]
        return kind, bytes(int(pair, 16) for pair in pairs)
    raise Unsupported(f"value data {text!r}")


def _root_and_key(path: str) -> tuple[str, str]:
    root, _, key = path.partition("\\")
    if root.upper() not in ROOTS:
        raise Unsupported(f"root {root!r}")
    return ROOTS[root.upper()], key


def parse(body: str) -> list[Step]:
    """The steps of registry text, in order; Unsupported for anything else
    (a value deleted with "name"=-, another root, another form of data)."""
    steps: list[Step] = []
    root = key = None
    lines = body.replace("\r\n", "\n").split("\n")
    joined: list[str] = []
    for line in lines:  # a line ending in a backslash goes on in the next
        if joined and joined[-1].endswith("\\"):
            joined[-1] = joined[-1][:-1] + line.strip()
        else:
            joined.append(line.strip())
    for line in joined:
        if not line or line.startswith(";") or line == "REGEDIT4":
            continue
        if line.startswith("[") and line.endswith("]"):
            deleted = line.startswith("[-")
            root, key = _root_and_key(line[2 if deleted else 1:-1])
            steps.append(Step("delete" if deleted else "key", root, key))
            if deleted:
                root = key = None
            continue
        found = _VALUE.match(line)
        if not found or root is None:
            raise Unsupported(f"line {line!r}")
        name = "" if found.group(1) == "@" else _unescape(found.group(2))
        kind, data = _data(found.group(3))
        steps.append(Step("set", root, key, name, kind, data))
    return steps
