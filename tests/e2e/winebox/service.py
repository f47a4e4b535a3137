"""A real media server service in the box (helpers/mediasvc.c), made,
started, stopped and removed through the service control manager as sc and
net do it (the probe's calls), its state as the manager reports it and its
own log."""

from __future__ import annotations

import contextlib
import shutil
from pathlib import Path

from .prefix import Prefix
from .probe import Probe
from .waiting import wait_until
from .world import SERVICE, SERVICE_KEY

# helpers/mediasvc.c's timings: WAIT_HINT (2000 ms) in every pending state;
# "slow" stays START_PENDING, and "slow-stop" STOP_PENDING, for 3000 ms.
MEDIASVC_WAIT_HINT = 2.0
MEDIASVC_SLOW_START = 3.0
MEDIASVC_SLOW_STOP = 3.0
# Wine's net.exe does not wait for a service that stops slowly, and sc delete
# removes a service only once its program has ended: the service gets ten
# times its slowest stop to be gone before the case fails (one made anew
# before would be removed in its place).
STOP_WAIT = 10 * MEDIASVC_SLOW_STOP
STATE_POLL = 0.2
SERVICE_AUTO_START = 2

WINE_NET = {"WINEDLLOVERRIDES": "net.exe=b"}


class MediaServer:
    """UMediaServer in a prefix: made a real service for a block, and its state."""

    def __init__(self, prefix: Prefix, tools: Path, probe: Probe):
        self.prefix, self.tools, self.probe = prefix, tools, probe

    @contextlib.contextmanager
    def real(self, running: bool = True, mode: str = ""):
        """UMediaServer as a real service (the stand-in service program), starting
        automatically; removed again when the block ends, which fails when it
        has not stopped within STOP_WAIT. `mode` makes it slow to start or stop
        (see helpers/mediasvc.c)."""
        self.prefix.import_reg(f"[-HKEY_LOCAL_MACHINE\\{SERVICE_KEY}]\n")
        self.prefix.drive_c("umediaserver").mkdir(exist_ok=True)
        self.prefix.drive_c("umediaserver", "service.log").unlink(missing_ok=True)
        shutil.copyfile(self.tools / "mediasvc.exe", self.prefix.drive_c("umediaserver", "mediasvc.exe"))
        # As `sc create UMediaServer binPath= ... start= auto` makes it.
        self.probe.service("create", SERVICE, rf"C:\umediaserver\mediasvc.exe {mode}".strip(),
                           str(SERVICE_AUTO_START))
        try:
            if running:
                self.probe.service("start", SERVICE)
            yield
        finally:
            # Either may fail: the service may be stopped already, or gone.
            for verb in ("stop", "delete"):
                with contextlib.suppress(RuntimeError):
                    self.probe.service(verb, SERVICE)
            self.wait_gone()

    def wait_gone(self) -> None:
        wait_until(f"{SERVICE} to be gone after net stop and sc delete", self.state,
                   done=lambda state: state == "missing", within=STOP_WAIT, every=STATE_POLL)

    def log(self) -> list[str]:
        """What the service program did since real() made it, in order
        ("started", "stop pending", ...)."""
        log = self.prefix.drive_c("umediaserver", "service.log")
        return [line.split(" ", 1)[1] for line in log.read_text().splitlines()] if log.exists() else []

    def state(self) -> str:
        """The service's state as the service control manager reports it (as
        sc query shows it): RUNNING, STOPPED, ...; "missing" when there is no
        such service (any more)."""
        return self.probe.service("state", SERVICE)
