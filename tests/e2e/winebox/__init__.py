"""Running the real Brisova.exe under Wine, and looking at what it did.

One WineBox is a throwaway Wine prefix with its own X display (Xvfb),
RAM-backed directories mapped as drives, the stand-in net.exe and a small
probe program for the registry, all built from tests/e2e/helpers with the
mingw compilers. Runs are watched through the platform: Wine's debug trace (events,
message boxes, the prompt's edit box), the registry, the files on the drive
and the stand-in's log. Dialogs are answered with xdotool the way a person
would: click the window to activate it, then type.

The modules, one concern each: world (names and paths), waiting (the one
loop that waits within a bound), prefix (a Wine prefix), display (Xvfb,
xdotool), probe (what a program sees), drives, trace (reading Wine's trace),
messages (the program's message table), answerer, processes, standins,
service (a real media server), run (a run and its result), msiexec, box (the
test box that has one of each part).
"""

from .answerer import Step, answer, close_box, dismiss_prompt
from .box import WineBox
from .display import Window
from .messages import read_message_table, render_message
from .prefix import Prefix
from .run import RunResult, trace_clock, wall_to_trace_clock
from .standins import Launch
from .waiting import NotInTime, wait_until
from .trace import Event, message_boxes, parse_events, prompts, unquote_wstr
from .world import (BUILDS, DRIVE_REMOTE, HANG_LIMIT, NETWORK_DRIVE, REG_BINARY, REG_DWORD,
                    REG_SZ, REPO, SERVICE_KEY, SHIPPED, SOURCE_KEY, STATE_KEYS, TRACE_CHANNELS)

__all__ = [
    "BUILDS", "DRIVE_REMOTE", "Event", "HANG_LIMIT", "Launch", "NETWORK_DRIVE", "NotInTime", "Prefix",
    "REG_BINARY", "REG_DWORD", "REG_SZ", "REPO", "RunResult", "SERVICE_KEY", "SHIPPED",
    "SOURCE_KEY", "STATE_KEYS", "Step", "TRACE_CHANNELS", "WineBox", "Window", "answer",
    "close_box", "dismiss_prompt", "message_boxes", "parse_events", "prompts",
    "read_message_table", "render_message", "trace_clock", "unquote_wstr", "wait_until",
    "wall_to_trace_clock",
]
