"""Running the program to its end, answering its windows, and what the run
left to look at: its exit code, its trace (events, boxes, prompts) and how
each window was answered."""

from __future__ import annotations

import dataclasses
import subprocess
import time
from pathlib import Path, PureWindowsPath
from typing import Callable

from .answerer import Answered, Answerer, Step
from .display import Screen, Window
from .prefix import Prefix
from .processes import kill_group, prefix_processes
from .trace import Event, message_boxes, parse_events, program_span, prompts
from .waiting import NotInTime, wait_until
from .world import HANG_LIMIT, TRACE_CHANNELS

POLL = 0.05
# A window that no step answers ends the run; the trace gets this moment to
# show what the window was before the kill.
TRACE_CATCH_UP = 0.5


@dataclasses.dataclass
class RunResult:
    exit_code: int | None
    hung: bool
    trace: str
    windows: list[Window]       # the windows answered, in order
    unanswered: list[Step]      # steps whose window never came
    unexpected: list[str]       # prompts or boxes that came without a step
    failure: str                # why the first unanswered step failed
    trace_path: Path
    elapsed: float              # seconds from the launch to the end
    answered: list[Answered] = dataclasses.field(default_factory=list)
    # The times (trace_clock()) of the first and last line of the program's
    # own process in its trace; None when the trace has none.
    span: tuple[float, float] | None = None

    @property
    def took(self) -> float | None:
        """Seconds of the program's own: from its first to its last call in
        the trace, less the time its windows waited for a person (from the
        trace showing them, through their lag to the screen, to the answer's
        last key). Neither Wine's start of the program, nor its end, nor the
        showing and answering counts, which a busy machine stretches."""
        if self.span is None:
            return None
        first, last = self.span
        return last - first - sum(max(a.window_lag, 0.0) + a.answering for a in self.answered)

    @property
    def ended_at(self) -> float | None:
        """When the program made its last call (trace_clock())."""
        return None if self.span is None else self.span[1]

    @property
    def events(self) -> list[Event]:
        return parse_events(self.trace)

    @property
    def boxes(self) -> list[str]:
        return message_boxes(self.trace)

    @property
    def prompts(self) -> list[str]:
        return prompts(self.trace)

    @property
    def retried(self) -> list[Answered]:
        """The answers that took more than one click or try."""
        return [a for a in self.answered if not a.clean]

    @property
    def unexplained(self) -> list[Answered]:
        """The answers retried on a window that had come in time: a window
        that does not take a person's click and keys at once."""
        return [a for a in self.answered if not a.explained]

    def describe(self) -> str:
        retried = f"retried={self.retried} " if self.retried else ""
        return (f"{retried}trace={self.trace_path} exit={self.exit_code} hung={self.hung} "
                f"unanswered={self.unanswered} "
                f"failure={self.failure!r} "
                f"unexpected={self.unexpected} events={self.events} boxes={self.boxes} "
                f"prompts={self.prompts} windows={self.windows} answered={self.answered} "
                f"elapsed={self.elapsed:.1f} span={self.span} "
                f"took={'?' if self.took is None else f'{self.took:.2f}'}")


def trace_clock() -> float:
    """Now, on the clock of the traces' time stamps: the machine's raw monotonic clock."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


def wall_to_trace_clock(unix_time: float) -> float:
    """A Unix time (time.time()) on the traces' clock."""
    return unix_time - time.time() + trace_clock()


class Runner:
    """Runs programs in a prefix, on its display, each run's trace in `runs`."""

    def __init__(self, prefix: Prefix, screen: Screen, runs: Path,
                 look_at_prompt: Callable[[], str] | None = None):
        """`look_at_prompt` tells what a person finds on a prompt as it shows."""
        self.prefix, self.screen, self.runs = prefix, screen, runs
        self.look_at_prompt = look_at_prompt
        self.count = 0

    def run(self, exe: Path | str, steps: tuple[Step, ...], net_override: str,
            limit: float = HANG_LIMIT, command: list[str] | None = None, display: bool = True,
            launched: Callable[[], None] | None = None, strict: bool = True) -> RunResult:
        """Runs the program to its end, answering its windows with `steps`.

        `command` runs another Windows command line in its place (one that
        starts the program); `display=False` runs without any X display;
        `launched` is called as soon as the process has been started.

        A prompt or box that no step answers ends the process at once (and is
        listed as unexpected), so a wrong turn fails fast instead of hanging
        (`strict=False` leaves such windows to a person); a run still going
        `limit` seconds after its launch is killed as hung."""
        self.count += 1
        self.runs.mkdir(exist_ok=True)
        trace_path = self.runs / f"run{self.count:03d}.log"
        program = exe if isinstance(exe, str) else str(Path(exe).resolve())
        env = self.prefix.env({"WINEDEBUG": TRACE_CHANNELS, "WINEDLLOVERRIDES": net_override})
        if not display:
            del env["DISPLAY"]
        with open(trace_path, "wb") as trace_file:
            started = time.monotonic()
            process = subprocess.Popen(
                [self.prefix.wine, *(command or [program])], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=trace_file, start_new_session=True, env=env)
        deadline = started + limit
        if launched:
            launched()
        answerer = Answerer(self.screen, process.pid, lambda: process.poll() is None,
                            trace_path, self.look_at_prompt,
                            lambda: prefix_processes(self.prefix.prefix, "conhost.exe"))
        unanswered: list[Step] = []
        unexpected: list[str] = []
        hung = False
        try:
            for index, step in enumerate(steps):
                if not answerer.act(step, deadline):
                    answerer.record_screen()
                    unanswered = list(steps[index:])
                    hung = process.poll() is None and time.monotonic() >= deadline
                    kill_group(process)  # stuck: no use waiting
                    break
            expected = dict(answerer.seen)

            def ended_or_surprised(counts: dict[str, int]) -> bool:
                return process.poll() is not None or (strict and counts != expected)

            try:
                counts = wait_until("the run to end", answerer.counts, deadline=deadline,
                                    every=POLL, done=ended_or_surprised)
            except NotInTime:
                hung = True
                kill_group(process)
            else:
                if process.poll() is None:   # a window no step answers
                    unexpected = [k for k in counts if counts[k] > expected[k]]
                    time.sleep(TRACE_CATCH_UP)
                    kill_group(process)
            process.wait()
            ended = time.monotonic()
        finally:
            if process.poll() is None:
                kill_group(process)
                process.wait()
        trace = trace_path.read_text(errors="replace")
        return RunResult(exit_code=None if hung or unexpected else process.returncode,
                         hung=hung, trace=trace, windows=answerer.windows, unanswered=unanswered,
                         unexpected=unexpected, failure=answerer.failure, trace_path=trace_path,
                         elapsed=ended - started, answered=answerer.answered,
                         span=program_span(trace, PureWindowsPath(program).name))
