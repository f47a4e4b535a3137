"""The files the Windows guide ships for watching many machines
(docs/fleet), checked as text: nothing here runs Windows, wecutil or
PowerShell, so what they select and what they are written in is read from
the files themselves."""
import itertools
import re
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
FLEET = REPO / "docs" / "fleet"
SUBSCRIPTION = FLEET / "Brisova-subscription.xml"
DETECTION = FLEET / "Test-BrisovaBootRun.ps1"
GUIDE = REPO / "docs" / "windows.md"

SUBSCRIPTION_NS = "{http://schemas.microsoft.com/2006/03/windows/events/subscription}"

# What the subscription must forward: Brisova's two events, and each boot, so
# that a machine that booted and logged no run shows up on the collector.
BOOT = ("System", "Microsoft-Windows-Kernel-General", 12)
FORWARDED = {("Application", "Oskavel", 1), ("Application", "Oskavel", 2), BOOT}
# The sample of events a query is tried on: these sources, every id up to
# 1024 and the EventLog service's own, at each level.
PROVIDERS = ("Oskavel", BOOT[1], "Microsoft-Windows-Kernel-Power", "EventLog", "Other")
EVENTS = list(itertools.product(PROVIDERS, [*range(1025), 6005, 6006, 6008, 65535], (0, 2, 3, 4)))


# --- The event log's XPath, the part a subscription's Select uses ----------
#
# select := '*[System[' expr ']]'
# expr   := term ('or' term)* ;  term := factor ('and' factor)*
# factor := '(' expr ')' | "Provider[@Name='X']" | 'EventID=N' | 'Level=N'
# Anything else is refused, so that a query this reader cannot follow fails
# the check instead of passing it unread.

TOKEN = re.compile(r"\s*(?:(\()|(\))|Provider\[@Name='([^']*)'\]|(EventID|Level)\s*=\s*(\d+)|(and|or)\b)")


def parse_select(xpath: str):
    """The Select's condition as a function of (provider, event id, level)."""
    whole = re.fullmatch(r"\s*\*\[System\[(.*)\]\]\s*", xpath, re.S)
    assert whole, f"not a *[System[...]] query: {xpath!r}"
    tokens, text, at = [], whole[1], 0
    while at < len(text.rstrip()):
        token = TOKEN.match(text, at)
        assert token, f"cannot read {text[at:]!r} in {xpath!r}"
        tokens.append(token)
        at = token.end()
    position = 0

    def peek(kind):
        return position < len(tokens) and tokens[position][6] == kind

    def factor():
        nonlocal position
        assert position < len(tokens), f"{xpath!r} ends too soon"
        token = tokens[position]
        position += 1
        if token[1]:
            inner = expr()
            assert position < len(tokens) and tokens[position][2], f"unclosed ( in {xpath!r}"
            position += 1
            return inner
        if token[3] is not None:
            return lambda provider, _id, _level, name=token[3]: provider == name
        if token[4] == "EventID":
            return lambda _provider, event_id, _level, value=int(token[5]): event_id == value
        if token[4] == "Level":
            return lambda _provider, _id, level, value=int(token[5]): level == value
        raise AssertionError(f"unexpected {token[0]!r} in {xpath!r}")

    def joined(operator, operand, combine):
        """operand (operator operand)*, its values combined by all or any."""
        nonlocal position
        parts = [operand()]
        while peek(operator):
            position += 1
            parts.append(operand())
        return lambda *event: combine(part(*event) for part in parts)

    def term():
        return joined("and", factor, all)

    def expr():
        return joined("or", term, any)

    condition = expr()
    assert position == len(tokens), f"trailing text in {xpath!r}"
    return condition


def selected(query_list: ElementTree.Element) -> set:
    """Every (log, provider, event id) of a sample of events that the query
    list passes: each Select's matches minus its Query's Suppress matches."""
    chosen = set()
    for query in query_list.iter("Query"):
        paths = {}
        for kind in ("Select", "Suppress"):
            for element in query.iter(kind):
                log = element.get("Path") or query.get("Path")
                assert log, f"a {kind} without a log: {element.text!r}"
                condition = parse_select(element.text or "")
                paths.setdefault(kind, []).append((log, condition))
        for log, condition in paths.get("Select", []):
            for provider, event_id, level in EVENTS:
                suppressed = any(suppress_log == log and suppress(provider, event_id, level)
                                 for suppress_log, suppress in paths.get("Suppress", []))
                if condition(provider, event_id, level) and not suppressed:
                    chosen.add((log, provider, event_id))
    return chosen


def query_list_of(subscription: ElementTree.Element) -> ElementTree.Element:
    query = subscription.find(SUBSCRIPTION_NS + "Query")
    assert query is not None and query.text, "the subscription has no Query"
    return ElementTree.fromstring(query.text.strip())


def test_the_subscription_forwards_brisovas_events_and_each_boot_and_nothing_else():
    subscription = ElementTree.parse(SUBSCRIPTION).getroot()
    assert subscription.tag == SUBSCRIPTION_NS + "Subscription"
    assert selected(query_list_of(subscription)) == FORWARDED


@pytest.mark.parametrize("element, value", [
    ("SubscriptionType", "SourceInitiated"),    # the machines come to the collector
    ("Enabled", "true"),
    ("Uri", "http://schemas.microsoft.com/wbem/wsman/1/windows/EventLog"),
    ("ContentFormat", "RenderedText"),          # the collector has no Brisova.exe
    ("LogFile", "ForwardedEvents"),
    ("TransportName", "HTTP"),
])
def test_the_subscription_is_one_wecutil_creates_as_the_guide_says(element, value):
    subscription = ElementTree.parse(SUBSCRIPTION).getroot()
    assert subscription.findtext(SUBSCRIPTION_NS + element) == value


@pytest.mark.parametrize("xpath, events", [
    ("*[System[Provider[@Name='Oskavel'] and (EventID=1 or EventID=2)]]",
     {("Oskavel", 1), ("Oskavel", 2)}),
    ("*[System[Provider[@Name='Oskavel'] and EventID=1 or EventID=2]]",   # and binds first
     {(provider, 2) for provider in PROVIDERS} | {("Oskavel", 1)}),
    ("*[System[(EventID=12) and Provider[@Name='Microsoft-Windows-Kernel-General']]]",
     {(BOOT[1], 12)}),
])
def test_the_query_reader_follows_the_event_logs_precedence(xpath, events):
    query_list = ElementTree.fromstring(f'<QueryList><Query Id="0" Path="L"><Select>'
                                        f'{xpath}</Select></Query></QueryList>')
    assert {(provider, event_id) for _log, provider, event_id in selected(query_list)} == events


@pytest.mark.parametrize("xpath", [
    "*[System[Provider[@Name='Oskavel'] and EventID>=1]]",
    "*[System[Provider[@Name='Oskavel']] and EventData[Data='x']]",
    "Event[System/EventID='1']",
])
def test_the_query_reader_refuses_what_it_cannot_follow(xpath):
    with pytest.raises(AssertionError):
        parse_select(xpath)


# --- The detection script: Windows PowerShell 2.0 --------------------------

def code_of(script: str) -> str:
    """The script with its comments and the inside of its strings blanked,
    so that brackets and words are read only where PowerShell reads code."""
    out, at = [], 0
    while at < len(script):
        rest = script[at:]
        here = re.match(r"@(['\"])\r?\n.*?\r?\n\1@", rest, re.S)
        block = re.match(r"<#.*?#>", rest, re.S)
        line = re.match(r"#[^\n]*", rest)
        single = re.match(r"'(?:[^']|'')*'", rest)
        double = re.match(r'"(?:[^"`]|`.|"")*"', rest, re.S)
        for found in (here, block, line, single, double):
            if found:
                out.append(" " * len(found[0]))
                at += len(found[0])
                break
        else:
            if rest[0] in "'\"":
                raise AssertionError(f"unclosed string at {rest[:40]!r}")
            out.append(rest[0])
            at += 1
    return "".join(out)


def unbalanced(code: str) -> str | None:
    pairs, stack = {")": "(", "}": "{", "]": "["}, []
    for number, line in enumerate(code.splitlines(), 1):
        for char in line:
            if char in "({[":
                stack.append((char, number))
            elif char in pairs:
                if not stack or stack[-1][0] != pairs[char]:
                    return f"line {number}: {char} closes nothing open"
                stack.pop()
    return f"line {stack[-1][1]}: {stack[-1][0]} never closed" if stack else None


# What Windows PowerShell 2.0 (Windows 7, Server 2008 R2) does not have.
POWERSHELL_3_AND_LATER = {
    r"\[ordered\]": "[ordered] (3.0)",
    r"\[pscustomobject\]": "[pscustomobject] (3.0)",
    r"-(?:not)?in\b": "-in and -notin (3.0)",
    r"\$PSItem\b": "$PSItem (3.0)",
    r"\bGet-Cim\w+|\bInvoke-CimMethod\b|\bNew-CimSession\b": "the CIM cmdlets (3.0)",
    r"\$using:": "$using: (3.0)",
    r"\$PSScriptRoot\b|\$PSCommandPath\b": "$PSScriptRoot in a script (3.0)",
    r"-ErrorAction\s+Ignore\b|-EA\s+Ignore\b": "-ErrorAction Ignore (3.0)",
    r"\b(?:Where-Object|where|\?)\s+-?\w+\s+-(?:eq|ne|like|match|gt|lt)\b":
        "Where-Object's simplified syntax (3.0)",
    r"\b(?:ConvertFrom|ConvertTo)-Json\b|\bInvoke-(?:RestMethod|WebRequest)\b": "web and JSON cmdlets (3.0)",
    r"\bGet-FileHash\b": "Get-FileHash (4.0)",
    r"\.(?:ForEach|Where)\(": ".ForEach() and .Where() (4.0)",
    r"::new\(": "::new() (5.0)",
    r"^\s*(?:class|enum|using)\s": "classes, enums and using (5.0)",
}


def detection_script() -> str:
    raw = DETECTION.read_bytes()
    # Without a byte order mark, PowerShell 2.0 reads a script in the
    # machine's ANSI code page, and Intune wants UTF-8: ASCII is both.
    assert raw.isascii(), "the detection script must be plain ASCII"
    return raw.decode("ascii")


def test_the_detection_script_is_whole_powershell_2():
    script = detection_script()
    code = code_of(script)
    assert unbalanced(code) is None, unbalanced(code)
    for number, line in enumerate(code.splitlines(), 1):
        for pattern, what in POWERSHELL_3_AND_LATER.items():
            assert not re.search(pattern, line, re.I), f"line {number} uses {what}: {line.strip()}"
    assert not re.search(r"#requires\s+-version\s+[3-9]", script, re.I)


def test_the_detection_script_asks_for_a_success_since_the_last_boot():
    """Event 1 of Oskavel, since the boot, decides; exit 0 only then, and
    exit 1 (Intune's "issue found") by default otherwise."""
    script = detection_script()
    queries = re.findall(r"Get-WinEvent\b[^\n]*\n?[^\n]*FilterHashtable @\{([^}]*)\}", script)
    assert queries, "the script reads no events"
    for query in queries:
        assert re.search(r"ProviderName\s*=\s*'Oskavel'", query), query
        assert re.search(r"LogName\s*=\s*'Application'", query), query
        assert re.search(r"StartTime\s*=\s*\$LastBoot\b", query), query
    assert re.search(r"\$LastBoot = .*LastBootUpTime", script)
    assert re.findall(r"Get-BrisovaEventSinceBoot (\d+)", script) == ["1", "2"]
    success = re.search(r"if \(\$Success\.Count -gt 0\) \{(.*?)\n\}", script, re.S)
    assert success and re.search(r"\bexit 0\s*$", success[1]), "exit 0 must follow a success"
    assert len(re.findall(r"\bexit 0\b", script)) == 1
    assert re.search(r"^\$ExitCodeWhenNotCompliant = 1$", script, re.M)
    assert script.rstrip().endswith("exit $ExitCodeWhenNotCompliant")


@pytest.mark.parametrize("script, fault", [
    ("if ($a) { $b = @{ x = 1 }", "never closed"),
    ("$a = '}' ; if ($b) { }  # }", None),
    ('$a = "a `" ( b"; $c = @(1)', None),
    ("$a = (1 + 2))", "closes nothing"),
])
def test_the_bracket_check_reads_past_strings_and_comments(script, fault):
    found = unbalanced(code_of(script))
    assert (found is None) if fault is None else (fault in found), found


def test_the_guide_links_the_shipped_files():
    guide = GUIDE.read_text(encoding="utf-8")
    linked = set(re.findall(r"\]\((fleet/[^)#]+)\)", guide))
    assert linked == {f"fleet/{path.name}" for path in FLEET.iterdir()}
    for link in linked:
        assert (GUIDE.parent / link).is_file(), link
