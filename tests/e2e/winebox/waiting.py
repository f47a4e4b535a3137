"""Waiting for something to come about, within a bound: the one loop every
part of the harness waits with."""

from __future__ import annotations

import time
from typing import Callable, TypeVar

T = TypeVar("T")


class NotInTime(Exception):
    """What was waited for did not come about within its bound; says what it
    was and what was seen last."""

    def __init__(self, what: str, seconds: float, last: object, gave_up: str = ""):
        self.what, self.seconds, self.last = what, seconds, last
        why = gave_up or f"not within {seconds:g} s"
        super().__init__(f"waited for {what}: {why}; last saw {last!r}")


def wait_until(what: str, look: Callable[[], T], *, within: float | None = None,
               deadline: float | None = None, every: float = 0.05,
               done: Callable[[T], bool] = bool,
               hopeless: Callable[[], str] | None = None) -> T:
    """Looks (`look()`) every `every` seconds until `done` holds for what it
    saw, and returns that. Raises NotInTime once `within` seconds have passed
    (or the monotonic `deadline`), or at once when `hopeless()` gives a reason
    to stop (a process that ended), naming `what` and the last thing seen."""
    start = time.monotonic()
    end = deadline if deadline is not None else start + (within or 0)
    while True:
        seen = look()
        if done(seen):
            return seen
        reason = hopeless() if hopeless else ""
        if reason or time.monotonic() >= end:
            raise NotInTime(what, end - start, seen, reason)
        time.sleep(every)
