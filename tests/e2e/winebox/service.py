"""A real media server service in the box (helpers/mediasvc.c, installed
with Wine's sc), its state as sc reports it and its own log."""

from __future__ import annotations

import contextlib
import re
import shutil
import time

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

WINE_NET = {"WINEDLLOVERRIDES": "net.exe=b"}


class MediaServer:
    """A mixin of WineBox."""

    @contextlib.contextmanager
    def real_service(self, running: bool = True, mode: str = ""):
        """UMediaServer as a real service (the stand-in service program), starting
        automatically; removed again when the block ends, which fails when it
        has not stopped within STOP_WAIT. `mode` makes it slow to start or stop
        (see helpers/mediasvc.c)."""
        self.import_reg(f"[-HKEY_LOCAL_MACHINE\\{SERVICE_KEY}]\n")
        self.drive_c("umediaserver").mkdir(exist_ok=True)
        self.drive_c("umediaserver", "service.log").unlink(missing_ok=True)
        shutil.copyfile(self.tools / "mediasvc.exe", self.drive_c("umediaserver", "mediasvc.exe"))
        self.wine_call(["sc", "create", SERVICE, "binPath=",
                        rf"C:\umediaserver\mediasvc.exe {mode}".strip(), "start=", "auto"])
        try:
            if running:
                self.wine_call(["net", "start", SERVICE], extra=WINE_NET)
            yield
        finally:
            # Either may fail: the service may be stopped already, or gone.
            for command in (["net", "stop", SERVICE], ["sc", "delete", SERVICE]):
                with contextlib.suppress(RuntimeError):
                    self.wine_call(command, extra=WINE_NET)
            self.wait_service_gone()

    def wait_service_gone(self) -> None:
        deadline = time.monotonic() + STOP_WAIT
        while (state := self.service_state()) != "missing":
            if time.monotonic() > deadline:
                raise RuntimeError(f"{SERVICE} still {state} {STOP_WAIT:g} s after "
                                   f"net stop and sc delete")
            time.sleep(STATE_POLL)

    def service_log(self) -> list[str]:
        """What the service program did since real_service() made it, in order
        ("started", "stop pending", ...)."""
        log = self.drive_c("umediaserver", "service.log")
        return [line.split(" ", 1)[1] for line in log.read_text().splitlines()] if log.exists() else []

    def service_state(self) -> str:
        """The service's state as sc reports it: RUNNING, STOPPED, ...; "missing"
        when there is no such service (any more)."""
        try:
            text = self.wine_call(["sc", "query", SERVICE])
        except RuntimeError:
            return "missing"
        found = re.search(r"STATE\s*:\s*\d+\s+(\w+)", text)
        return found.group(1) if found else text
