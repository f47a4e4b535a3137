"""What the benchmark prints: the machine, the medians with their spread, the
ratios and the boot latency against their targets, and the release's size."""

from __future__ import annotations

import os
import platform
import random
import subprocess
from pathlib import Path

from winebox.world import REPO, wine_loader

from .contenders import BOOT_PAIRS, READY_AFTER, READY_SPREAD, TARGET_BOOT_DELAY
from .stats import quartiles, ratio_interval

TARGET_FLOOR_RATIO = 1.05
TARGET_BATCH_RATIO = 0.65
TARGET_SIZE = 128 * 1024


def machine() -> str:
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    wine = subprocess.run([wine_loader(), "--version"], capture_output=True, text=True).stdout.strip()
    gcc = subprocess.run(["x86_64-w64-mingw32-gcc", "-dumpversion"], capture_output=True,
                         text=True).stdout.strip()
    return (f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, {wine}, "
            f"mingw-w64 gcc {gcc}")


def verdict(met: bool) -> str:
    return "met" if met else "MISSED"


def report(rounds: list[dict[str, float]], names: list[str], warmup: int, seed: int,
           calls: bool) -> None:
    """rounds[i][name]: seconds, missing when that run failed."""
    times = {name: [r[name] for r in rounds if name in r] for name in names}
    print(f"{len(rounds)} rounds after {warmup} warm-up rounds, "
          f"one wineserver, order shuffled every round; milliseconds, launch to exit "
          f"(late, late32: from the drive being ready, {READY_AFTER:g} to "
          f"{READY_AFTER + READY_SPREAD:g} s after the launch, to exit)")
    print(f"{'':11}{'median':>8}{'q1':>8}{'q3':>8}{'min':>8}{'max':>8}{'runs':>6}")
    medians = {}
    for name, values in times.items():
        q1, median, q3 = quartiles(values)
        medians[name] = median
        print(f"{name:11}" + "".join(f"{1000 * v:8.1f}" for v in
                                    (median, q1, q3, min(values), max(values)))
              + f"{len(values):6}")

    print("ratios of the medians, with a 95% interval from resampling the rounds")
    resample = random.Random(seed)

    def ratio(mine: str, other: str) -> str:
        paired = [(r[mine], r[other]) for r in rounds if mine in r and other in r]
        low, high = ratio_interval([p[0] for p in paired], [p[1] for p in paired], resample)
        return f"  {mine + '/' + other:19}{medians[mine] / medians[other]:6.3f}  [{low:.3f} .. {high:.3f}]"

    def against(mine: str, other: str, target: float) -> str:
        met = medians[mine] / medians[other] <= target
        return f"{ratio(mine, other)}  target <= {target:.2f}: {verdict(met)}"

    print("64-bit build (build/win64/Brisova.exe)")
    print(against("brisova", "floor", TARGET_FLOOR_RATIO))
    print(against("brisova", "batch", TARGET_BATCH_RATIO))
    if calls:
        print(f"{ratio('calls', 'floor')}  (the system's work in a later run)")
        print(f"{ratio('brisova', 'calls')}  (Brisova's own share)")
    print("32-bit build (build/win32/Brisova.exe, the shipped one)")
    print(against("brisova32", "floor32", TARGET_FLOOR_RATIO))
    print(f"{ratio('brisova32', 'batch')}  no target: the 32-bit floor decides ...")
    print(f"{ratio('floor32', 'batch')}  ... the least a 32-bit program can take")
    if calls:
        print(f"{ratio('calls32', 'floor32')}  (the system's work in a later run)")
        print(f"{ratio('brisova32', 'calls32')}  (Brisova's own share)")

    print(f"boot latency: drive ready {READY_AFTER:g} to {READY_AFTER + READY_SPREAD:g} s after "
          f"the launch, that moment to the "
          f"run's end, against a later run on a ready drive, launch to exit; difference of "
          f"the medians in ms, with a 95% interval from resampling the rounds")
    for late, ready in BOOT_PAIRS.items():
        paired = [(r[late], r[ready]) for r in rounds if late in r and ready in r]
        low, high = ratio_interval([p[0] for p in paired], [p[1] for p in paired], resample,
                                   compare=lambda a, b: a - b)
        difference = medians[late] - medians[ready]
        met = difference <= TARGET_BOOT_DELAY
        print(f"  {late + ' - ' + ready:19}{1000 * difference:7.1f}  [{1000 * low:.1f} .. "
              f"{1000 * high:.1f}]  target <= {1000 * TARGET_BOOT_DELAY:.0f}: {verdict(met)}")

    size = (REPO / "build" / "win32" / "Brisova.exe").stat().st_size
    print(f"build/win32/Brisova.exe: {size} bytes = {size / 1024:.1f} KiB"
          f"  target <= {TARGET_SIZE} bytes ({TARGET_SIZE // 1024} KiB): {verdict(size <= TARGET_SIZE)},"
          f" margin {TARGET_SIZE - size} bytes")
