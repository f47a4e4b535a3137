"""What a Windows Installer package's execute sequence does in a given run,
read from its tables alone: which custom actions run, in which order, with
which properties. Enough of Windows Installer's conditional syntax for the
package's own conditions (NOT, AND, OR, parentheses, the comparisons with
their case-blind ~ forms, property names, quoted strings and integers); a
condition outside that raises rather than guessing."""

from __future__ import annotations

import re
from dataclasses import dataclass

# Custom action type bits.
SET_PROPERTY, EXE_FROM_PROPERTY = 51, 50
RETURN_IGNORE, ROLLBACK, IN_SCRIPT, NO_IMPERSONATE = 0x40, 0x100, 0x400, 0x800

# Where the set-property actions' [SystemFolder] points: a 32-bit package on 64-bit Windows.
SYSTEM_FOLDER = "C:\\Windows\\SysWOW64\\"

TOKEN = re.compile(r'\s*(?:(?P<paren>[()])|"(?P<string>[^"]*)"|(?P<op>~?(?:<>|><|<<|>>|<=|>=|=|<|>))'
                   r'|(?P<word>[A-Za-z_][\w.]*)|(?P<number>-?\d+))')


def tokens(condition: str) -> list[tuple[str, str]]:
    found, at = [], 0
    condition = condition.rstrip()
    while at < len(condition):
        match = TOKEN.match(condition, at)
        if not match or match.end() == at:
            raise ValueError(f"cannot read condition {condition!r} at {condition[at:]!r}")
        kind = match.lastgroup
        found.append((kind, match.group(kind)))
        at = match.end()
    return found


class Condition:
    """One condition, evaluated against a run's properties (unset: empty)."""

    def __init__(self, text: str):
        self.text, self.items, self.at = text, tokens(text), 0

    def holds(self, properties: dict[str, str]) -> bool:
        if not self.items:
            return True
        self.at, self.properties = 0, properties
        value = self.either()
        if self.at != len(self.items):
            raise ValueError(f"cannot read condition {self.text!r}")
        return value

    def peek_word(self) -> str | None:
        if self.at < len(self.items) and self.items[self.at][0] == "word":
            return self.items[self.at][1].upper()
        return None

    def either(self) -> bool:
        value = self.both()
        while self.peek_word() == "OR":
            self.at += 1
            value = self.both() or value
        return value

    def both(self) -> bool:
        value = self.negated()
        while self.peek_word() == "AND":
            self.at += 1
            value = self.negated() and value
        return value

    def negated(self) -> bool:
        if self.peek_word() == "NOT":
            self.at += 1
            return not self.negated()
        return self.compared()

    def compared(self) -> bool:
        kind, text = self.items[self.at]
        if kind == "paren" and text == "(":
            self.at += 1
            value = self.either()
            if self.items[self.at] != ("paren", ")"):
                raise ValueError(f"unbalanced condition {self.text!r}")
            self.at += 1
            return value
        left = self.operand()
        if self.at < len(self.items) and self.items[self.at][0] == "op":
            operator = self.items[self.at][1]
            self.at += 1
            return compare(left, operator, self.operand())
        return left != ""

    def operand(self) -> str:
        kind, text = self.items[self.at]
        self.at += 1
        if kind == "word":
            if text.upper() in ("AND", "OR", "NOT", "XOR", "EQV", "IMP"):
                raise ValueError(f"cannot read condition {self.text!r}")
            return self.properties.get(text, "")
        if kind in ("string", "number"):
            return text
        raise ValueError(f"cannot read condition {self.text!r}")


def compare(left: str, operator: str, right: str) -> bool:
    if operator.startswith("~"):
        left, right, operator = left.lower(), right.lower(), operator[1:]
    if operator in ("=", "<>", "<", ">", "<=", ">=") and \
            re.fullmatch(r"-?\d+", left) and re.fullmatch(r"-?\d+", right):
        left_value, right_value = int(left), int(right)
    else:
        left_value, right_value = left, right
    return {"=": left_value == right_value, "<>": left_value != right_value,
            "<": left_value < right_value, ">": left_value > right_value,
            "<=": left_value <= right_value, ">=": left_value >= right_value,
            "><": right in left, "<<": left.startswith(right), ">>": left.endswith(right)}[operator]


def formatted(text: str, properties: dict[str, str]) -> str:
    """[NAME] replaced by the property's value, as a set-property action's target is."""
    return re.sub(r"\[(\w+)\]", lambda m: properties.get(m[1], ""), text)


@dataclass
class Action:
    name: str
    kind: int
    source: str
    target: str
    condition: str
    sequence: int

    @property
    def deferred(self) -> bool:
        return bool(self.kind & IN_SCRIPT)

    @property
    def rollback(self) -> bool:
        return bool(self.kind & ROLLBACK)

    @property
    def ignores_outcome(self) -> bool:
        return bool(self.kind & RETURN_IGNORE)


def custom_actions(custom_action_rows, sequence_rows) -> list[Action]:
    """The execute sequence's custom actions in their order, from the rows of
    the CustomAction and InstallExecuteSequence tables."""
    steps = {action: (condition, int(number)) for action, condition, number in sequence_rows}
    actions = [Action(row[0], int(row[1]), row[2], row[3], *steps[row[0]])
               for row in custom_action_rows if row[0] in steps]
    return sorted(actions, key=lambda action: action.sequence)


@dataclass
class Run:
    """One run of the execute sequence: its properties at the end, and the
    deferred actions (rollback ones too) that it writes into its script."""
    name: str
    properties: dict[str, str]
    scripted: list[Action]


def run(name: str, actions: list[Action], given: dict[str, str],
        defaults: dict[str, str]) -> Run:
    properties = {"SystemFolder": SYSTEM_FOLDER, **defaults,
                  **{key: value for key, value in given.items() if value}}
    scripted = []
    for action in actions:
        if not Condition(action.condition).holds(properties):
            continue
        if action.kind & 0x3F == SET_PROPERTY:
            properties[action.source] = formatted(action.target, properties)
        elif action.deferred:
            scripted.append(action)
    return Run(name, properties, scripted)
