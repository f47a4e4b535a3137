"""Windows Installer packages installed and removed by Wine's msiexec."""

from __future__ import annotations

import re
import subprocess
import tempfile

from .trace import refused_by

MSIEXEC_TIMEOUT = 300  # seconds; an install takes a few


class Installer:
    """A mixin of WineBox."""

    def msiexec(self, *args: str) -> tuple[int, str]:
        """Runs msiexec with `args` and a verbose log; returns its exit code and
        the log. cmd passes the whole code on: wine's own exit status keeps only
        its low 8 bits (1603 would be 67). Wine's msi trace goes to msiexec.trace:
        Wine writes no log when a launch condition refuses the install."""
        log, trace = self.root / "msiexec.log", self.msi_trace_path
        log.unlink(missing_ok=True)
        line = f"msiexec {' '.join(args)} /l*v \"{self.windows_path(log)}\" & echo exit=!ERRORLEVEL!"
        with tempfile.TemporaryFile(dir=self.root) as out, open(trace, "wb") as trace_file:
            subprocess.run([self.wine, "cmd", "/v:on", "/c", line], stdout=out, stderr=trace_file,
                           stdin=subprocess.DEVNULL, timeout=MSIEXEC_TIMEOUT,
                           env=self.env({"WINEDLLOVERRIDES": self.msiexec_overrides(),
                                         "WINEDEBUG": "trace+msi"}))
            out.seek(0)
            output = out.read().decode("cp1252", errors="replace")
        code = re.search(r"exit=(-?\d+)", output)
        if not code:
            raise RuntimeError(f"msiexec {args} gave no exit code: {output}")
        return int(code.group(1)), log.read_text(errors="replace") if log.exists() else ""

    @property
    def msi_trace_path(self):
        return self.root / "msiexec.trace"

    def refused_by(self) -> str | None:
        """The launch condition that refused the last msiexec run, if one did."""
        return refused_by(self.msi_trace_path.read_text(errors="replace"))
