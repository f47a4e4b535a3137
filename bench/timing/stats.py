"""The figures: quartiles of each contender's times, and intervals for the
ratio (or difference) of two medians from resampling the rounds."""

from __future__ import annotations

import random
import statistics


def quartiles(values: list[float]) -> tuple[float, float, float]:
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def ratio_interval(mine: list[float], other: list[float], rng: random.Random,
                   draws: int = 2000, compare=lambda a, b: a / b) -> tuple[float, float]:
    """2.5 and 97.5 percentiles of the ratio of medians (or another comparison
    of them) over rounds drawn with replacement; a round keeps its pair of
    times, so load shared by both stays paired."""
    rounds = len(mine)
    ratios = []
    for _ in range(draws):
        picked = [rng.randrange(rounds) for _ in range(rounds)]
        ratios.append(compare(statistics.median(mine[i] for i in picked),
                              statistics.median(other[i] for i in picked)))
    ratios.sort()
    return ratios[int(0.025 * draws)], ratios[int(0.975 * draws) - 1]
