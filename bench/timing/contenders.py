"""What the benchmark runs, how one run is launched and timed, and how each
run is checked to have done the work."""

from __future__ import annotations

import random
import subprocess
import time

import expected

from .machine import FOLDERS, Machine
from winebox.world import SYSTEM_FOLDERS

TARGET_BOOT_DELAY = 0.250  # seconds: the run's poll interval while it waits for its drive
# Seconds from a late contender's launch to its drive being ready: 2, plus a
# random part of one poll interval. A run starts looking at a nearly fixed
# time after its launch, so a fixed 2 s would fall at the same point of its
# poll cycle every time and measure one wait of the many a boot can see.
READY_AFTER = 2.0
READY_SPREAD = TARGET_BOOT_DELAY
ready_spread = random.Random(1)  # seeded again from --seed
RUN_TIMEOUT = 300  # seconds; a run takes well under one


class Contender:
    def __init__(self, kind: str, build: str, args: list[str]):
        self.kind = kind    # brisova, late, floor, calls or batch: what it must have done
        self.build = build  # win64 or win32: its registry view and system folder
        self.folder = FOLDERS[build]
        self.args = [arg.format(folder=self.folder) for arg in args]


CONTENDERS = {
    "brisova": Contender("brisova", "win64", ["C:\\{folder}\\Brisova.exe"]),
    "floor": Contender("floor", "win64", ["C:\\{folder}\\floor.exe"]),
    # cmd.exe, reg.exe and net.exe of a 64-bit Windows: the 64-bit view and system32.
    "batch": Contender("batch", "win64", ["cmd", "/c", "C:\\{folder}\\later-run.cmd"]),
    # Only with --calls: where the time between floor and brisova goes.
    "calls": Contender("calls", "win64", ["C:\\{folder}\\floor-calls.exe"]),
    "brisova32": Contender("brisova", "win32", ["C:\\{folder}\\Brisova.exe"]),
    "floor32": Contender("floor", "win32", ["C:\\{folder}\\floor.exe"]),
    "calls32": Contender("calls", "win32", ["C:\\{folder}\\floor-calls.exe"]),
    # The boot latency: a later run whose drive becomes ready READY_AFTER
    # seconds after its launch, timed from then.
    "late": Contender("late", "win64", ["C:\\{folder}\\Brisova.exe"]),
    "late32": Contender("late", "win32", ["C:\\{folder}\\Brisova.exe"]),
}

# Each late contender against the same build's later run on a ready drive.
BOOT_PAIRS = {"late": "brisova", "late32": "brisova32"}

# ReportEventA's trace of the success event: its type, category and id.
SUCCESS_EVENT = (f",0x{expected.INFORMATION:04x},0x{expected.EVENT_CATEGORY:04x},"
                 f"0x{expected.SUCCESS_ID:08x},")

# Where the net.exe that a program of each build launches as system32\net.exe
# is loaded from.
NET_LOADED = {build: f"C:\\windows\\{system}\\net.exe" for build, system in SYSTEM_FOLDERS.items()}


def launch(box: Machine, name: str, debug: str, trace) -> tuple[int, float, bool]:
    """Runs one contender to its end, its Wine trace into `trace`: the exit
    code, the seconds it took, and whether it ended too early. A late
    contender's drive is made ready READY_AFTER seconds (and a random part of
    READY_SPREAD) after the launch, and its time counts from that moment; it
    ends too early when it ends before."""
    contender = CONTENDERS[name]
    args, cwd = [box.wine, *contender.args], box.c(contender.folder)
    env = box.env({"WINEDEBUG": debug})
    if contender.kind != "late":
        start = time.perf_counter()
        done = subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=trace, timeout=RUN_TIMEOUT)
        return done.returncode, time.perf_counter() - start, False
    box.drive_loading()
    try:
        start = time.perf_counter()
        process = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=trace)
        ready_at = start + READY_AFTER + ready_spread.uniform(0.0, READY_SPREAD)
        time.sleep(max(0.0, ready_at - time.perf_counter()))
        early = process.poll() is not None
        box.drive_ready()
        ready = time.perf_counter()
        code = process.wait(timeout=RUN_TIMEOUT)
        return code, time.perf_counter() - ready, early
    finally:
        box.drive_ready()


def run_traced(box: Machine, name: str) -> tuple[int, str, bool]:
    log = box.root / f"{name}.trace"
    with open(log, "wb") as trace:
        code, _, early = launch(box, name, "trace+process,trace+loaddll,fixme+advapi", trace)
    return code, log.read_text(errors="replace"), early


def check_work(box: Machine, names: list[str]) -> list[str]:
    """What each contender failed to do, from one traced run each. The state
    key is first only in the 32-bit registry view, for the 32-bit contenders,
    then only in the 64-bit one, for the others: each must find the letter in
    its own view. Leaves the key in both views, for the timed runs."""
    problems = []
    for build in ("win32", "win64"):
        box.state_key(build)
        for name in (n for n in names if CONTENDERS[n].build == build):
            problems += check_one(box, name)
    box.state_key("win64", "win32")
    return problems


def check_one(box: Machine, name: str) -> list[str]:
    """What one contender failed to do in a traced run."""
    problems = []
    kind = CONTENDERS[name].kind
    template = expected.WEB_CONFIG
    box.empty_drive()
    code, trace, early = run_traced(box, name)
    if code != 0:
        problems.append(f"{name}: exit code {code}")
    if early:
        problems.append(f"{name}: ended before its drive was ready")
    lines = trace.splitlines()
    launched = [line for line in lines
                if "NtCreateUserProcess" in line and f"start {expected.SERVICE}" in line
                and 'image L"C:\\\\windows\\\\system32\\\\net.exe"' in line]
    if not launched:
        problems.append(f"{name}: did not launch system32\\net.exe start {expected.SERVICE}")
    loaded = NET_LOADED[CONTENDERS[name].build]
    traced = 'Loaded L"' + loaded.replace("\\", "\\\\") + '"'  # as Wine's traces quote it
    if not any(traced in line and line.endswith(": native") for line in lines):
        problems.append(f"{name}: the benchmark's net.exe was not loaded from {loaded}")
    if kind == "floor":
        return problems
    written = box.ram / "web.config"
    if not written.exists() or len(written.read_bytes()) != len(template):
        problems.append(f"{name}: no R:\\web.config of {len(template)} bytes")
    elif kind != "calls" and written.read_bytes() != template:
        problems.append(f"{name}: R:\\web.config is not the template")
    if kind in ("brisova", "late", "calls"):
        label = box.ram / ".windows-label"
        if not label.exists() or label.read_text().strip() != expected.LABEL:
            problems.append(f"{name}: volume label not set")
        if SUCCESS_EVENT not in trace:
            problems.append(f"{name}: no success event (state key not found in its view?)")
    return problems


def time_one(box: Machine, name: str) -> tuple[float, str | None]:
    """Launch-to-exit time of one run (a late contender's: from its drive being
    ready to exit), and what went wrong in it, if anything.

    Every timed run is checked, not only the first: Brisova ends with 0 also
    after a failure it reported, so its success event (traced by Wine's
    advapi channel, for every contender alike) and the written file count."""
    box.empty_drive()
    box.settle()
    contender = CONTENDERS[name]
    with open(box.root / "run.stderr", "w+b") as trace:
        code, elapsed, early = launch(box, name, "-all,fixme+advapi", trace)
        trace.seek(0)
        text = trace.read().decode(errors="replace")
    if code != 0:
        return elapsed, f"exit code {code} {text.strip()[-300:]}"
    if early:
        return elapsed, "ended before its drive was ready " + text.strip()[-300:]
    if contender.kind != "floor" and not (box.ram / "web.config").exists():
        return elapsed, "no R:\\web.config"
    if contender.kind in ("brisova", "late", "calls") and SUCCESS_EVENT not in text:
        return elapsed, "no success event " + text.strip()[-300:]
    return elapsed, None
