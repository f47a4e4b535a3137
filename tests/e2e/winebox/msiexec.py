"""Windows Installer packages installed and removed by Wine's msiexec."""

from __future__ import annotations

import re
import subprocess
import tempfile
from pathlib import Path

from .prefix import SYSTEM_PROGRAMS, Prefix
from .probe import Probe
from .standins import StandIns
from .trace import refused_by

MSIEXEC_TIMEOUT = 300  # seconds; an install takes a few


def squashed(guid: str) -> str:
    """A product code as Windows Installer's registry keys name it: each of
    the first three groups reversed, then each byte's two digits swapped."""
    digits = guid.strip("{}").replace("-", "").upper()
    return (digits[:8][::-1] + digits[8:12][::-1] + digits[12:16][::-1] +
            "".join(digits[i:i + 2][::-1] for i in range(16, 32, 2)))


class Installer:
    """msiexec in a prefix, given the stand-ins installed for its runs:
    `installer("/i", package, "/qn")` runs it."""

    def __init__(self, prefix: Prefix, standins: StandIns, probe: Probe):
        self.prefix, self.standins, self.probe = prefix, standins, probe

    def installed(self, product_code: str) -> bool:
        """Whether the product ({GUID}) is installed for the machine, as
        msiexec /x finds it (else it ends at once with 1605)."""
        return self.probe.reg(rf"Software\Classes\Installer\Products\{squashed(product_code)}") \
            is not None

    def __call__(self, *args: str) -> tuple[int, str]:
        """Runs msiexec with `args` and a verbose log; returns its exit code and
        the log. cmd passes the whole code on: wine's own exit status keeps only
        its low 8 bits (1603 would be 67). Wine's msi trace goes to msiexec.trace:
        Wine writes no log when a launch condition refuses the install."""
        log, trace = self.prefix.root / "msiexec.log", self.trace_path
        log.unlink(missing_ok=True)
        line = (f"msiexec {' '.join(args)} /l*v \"{self.prefix.windows_path(log)}\" "
                f"& echo exit=!ERRORLEVEL!")
        with tempfile.TemporaryFile(dir=self.prefix.root) as out, open(trace, "wb") as trace_file:
            overrides = self.standins.msiexec_overrides()
            subprocess.run([self.prefix.wine, SYSTEM_PROGRAMS["cmd"], "/v:on", "/c", line], stdout=out,
                           stderr=trace_file, stdin=subprocess.DEVNULL, timeout=MSIEXEC_TIMEOUT,
                           env=self.prefix.env({"WINEDLLOVERRIDES": overrides,
                                                "WINEDEBUG": "+timestamp,+pid,trace+msi"}))
            out.seek(0)
            output = out.read().decode("cp1252", errors="replace")
        code = re.search(r"exit=(-?\d+)", output)
        if not code:
            errors = [line for line in trace.read_text(errors="replace").splitlines()
                      if ":err:" in line or line.startswith("wine")]
            raise RuntimeError(f"msiexec {args} gave no exit code: {output!r}; Wine's err "
                               f"channel (in {trace}):\n" + "\n".join(errors[-40:]))
        return int(code.group(1)), log.read_text(errors="replace") if log.exists() else ""

    @property
    def trace_path(self) -> Path:
        return self.prefix.root / "msiexec.trace"

    def refused_by(self) -> str | None:
        """The launch condition that refused the last msiexec run, if one did."""
        return refused_by(self.trace_path.read_text(errors="replace"))
