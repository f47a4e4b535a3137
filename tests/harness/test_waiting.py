"""The harness's one wait: what it returns, and what its failure says."""
import itertools
import time

import pytest

from winebox.waiting import NotInTime, wait_until


def test_returns_the_first_look_that_is_done():
    looks = itertools.count(1)
    assert wait_until("three", lambda: next(looks), within=5, every=0,
                      done=lambda n: n >= 3) == 3


def test_names_what_it_waited_for_and_what_it_saw_last():
    with pytest.raises(NotInTime) as failed:
        wait_until("the drive to be ready", lambda: "not ready", within=0.2, every=0.05,
                   done=lambda state: state == "ready")
    assert str(failed.value) == ("waited for the drive to be ready: not within 0.2 s; "
                                 "last saw 'not ready'")


def test_stops_at_once_when_waiting_is_hopeless():
    began = time.monotonic()
    with pytest.raises(NotInTime, match="the program ended; last saw 0"):
        wait_until("a prompt", lambda: 0, within=30, hopeless=lambda: "the program ended")
    assert time.monotonic() - began < 1
