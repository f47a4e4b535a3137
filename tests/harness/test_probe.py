"""The lasting probe's questions and answers stay in step: an answer that
came too late for its question is never taken for the next one's. A stand-in
for `probe.exe serve` (a Python script, no Wine) answers as the probe does."""
import dataclasses
import sys
from pathlib import Path

import pytest

from winebox.prefix import WineCallFailed
from winebox.probe import Probe

# Answers each question ("<number>\t<verb>...") with its verb and the line
# "\x04<number> 0", as probe.c's Serve does; "slow" answers after a while.
STAND_IN = r'''
import sys, time
for line in sys.stdin:
    number, verb = line.rstrip("\n").split("\t")[:2]
    if verb == "slow":
        time.sleep(1.0)
    sys.stdout.write(f"{verb}\n\x04{number} 0\n")
    sys.stdout.flush()
'''


@dataclasses.dataclass
class Prefix:
    """As much of winebox.Prefix as the probe uses."""
    root: Path
    wine: str = sys.executable
    registry: object = None

    def env(self, extra=None):
        return {}

    def log_call(self, *record):
        pass


@pytest.fixture
def probe(tmp_path):
    (tmp_path / "probe.exe").write_text(STAND_IN)
    probe = Probe(Prefix(tmp_path), tmp_path)
    probe.serve()
    yield probe
    probe.stop()


def test_an_answer_too_late_for_its_question_is_not_the_next_ones(probe):
    probe.timeout = 0.3
    with pytest.raises(WineCallFailed, match="no answer"):
        probe("slow")
    probe.timeout = 5   # the late answer comes while the next question waits
    assert probe("drives") == "drives\n"
    assert probe("msg") == "msg\n"
