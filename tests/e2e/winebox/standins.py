"""The programs that stand in for the machine's own: a net.exe that records
its launches and ends with the exit code a case chooses; for msiexec runs a
schtasks.exe and a reg.exe that record their command lines and an sc.exe that
changes a start type as Windows' does, each failing on cue; plus the probe
(registry, drives, held files), a media server service and a DLL to plant,
all built from tests/e2e/helpers."""

from __future__ import annotations

import dataclasses
import shutil
import subprocess
from pathlib import Path

from .prefix import Prefix
from .world import HELPERS, SHIPPED, SYSTEM_FOLDERS, TRIPLES

# System programs that msiexec runs get a stand-in for. Started by their full
# path, Wine takes the file in the system folder, a stand-in once installed,
# unless told to take its own (=b).
STANDIN_PROGRAMS = ("reg", "sc", "schtasks")


def build_tools(tools: Path) -> None:
    """Compiles the helpers into `tools`, side by side."""
    tools.mkdir(parents=True, exist_ok=True)
    commands = [["x86_64-w64-mingw32-gcc", "-Wall", "-Os", "-s", "-o", str(tools / f"{name}.exe"),
                 str(HELPERS / f"{name}.c"), "-ladvapi32", "-luser32"]
                for name in ("netstandin", "probe", "mediasvc")]
    # A DLL can only be loaded into a program of its own kind; a stand-in
    # for a system program goes into each kind's system folder.
    for build, triple in TRIPLES.items():
        commands.append([f"{triple}-w64-mingw32-gcc", "-Wall", "-Os", "-s", "-shared", "-o",
                         str(tools / f"planted-{build}.dll"), str(HELPERS / "planted.c")])
        commands += [[f"{triple}-w64-mingw32-gcc", "-Wall", "-Os", "-s", "-o",
                      str(tools / f"{standin}-{triple}.exe"), str(HELPERS / f"{standin}.c"),
                      "-ladvapi32"] for standin in ("recordingstandin", "scstandin")]
    compiles = [subprocess.Popen(command) for command in commands]
    failed = [Path(command[command.index("-o") + 1]).name
              for command, compile in zip(commands, compiles) if compile.wait() != 0]
    if failed:
        raise RuntimeError(f"the helpers did not compile: {failed}")


@dataclasses.dataclass(frozen=True)
class Launch:
    """One start of the stand-in net.exe: how it was named, its arguments and
    the show mode it was given (wShowWindow)."""
    program: str
    arguments: str
    show: int


def parse_launches(log: str) -> list[Launch]:
    """The stand-in's log: one line a launch, "show=N<TAB>command line"."""
    launches = []
    for line in log.splitlines():
        show, command = line.split("\t", 1)
        if command.startswith('"'):
            program, _, arguments = command[1:].partition('"')
        else:
            program, _, arguments = command.partition(" ")
        launches.append(Launch(program, arguments.strip(), int(show.removeprefix("show="))))
    return launches


class StandIns:
    """The stand-ins in a prefix: which net.exe a run gets (`net_override`),
    and which system programs an msiexec run gets, is chosen by the overrides
    given to Wine."""

    def __init__(self, prefix: Prefix, tools: Path):
        self.prefix, self.tools = prefix, tools
        self.net_override = "net.exe=n"
        self.build = SHIPPED  # the kind of program the net.exe stand-in is for
        self.for_msiexec: set[str] = set()  # system programs msiexec runs get stand-ins for

    # -- net.exe

    @property
    def net_exe(self) -> Path:
        """The file a program of the stand-in's build gets for C:\\windows\\system32\\net.exe:
        a 32-bit one is redirected to SysWOW64."""
        return self.prefix.drive_c("windows", SYSTEM_FOLDERS[self.build], "net.exe")

    def set_up(self) -> None:
        """The stand-in net.exe's folder (its log and cues), and Wine's own
        net.exe files (of both kinds) kept for put_back_system_net()."""
        self.prefix.drive_c("netstandin").mkdir(exist_ok=True)
        for build, folder in SYSTEM_FOLDERS.items():
            shutil.copyfile(self.prefix.drive_c("windows", folder, "net.exe"),
                            self.tools / f"system-net-{build}.exe")

    def put_back_system_net(self) -> None:
        """Wine's own net.exe files in both system folders again, whatever a case
        removed or replaced: `wine net` (the 64-bit one) needs its file there."""
        for build, folder in SYSTEM_FOLDERS.items():
            shutil.copyfile(self.tools / f"system-net-{build}.exe",
                            self.prefix.drive_c("windows", folder, "net.exe"))

    def install_net_standin(self, build: str) -> None:
        """The stand-in as net.exe for programs of `build`, its log emptied and no exit cued."""
        self.build = build
        shutil.copyfile(self.tools / "netstandin.exe", self.net_exe)
        self.net_override = "net.exe=n"   # the file on disk, not Wine's builtin
        for name in ("log.txt", "control.txt"):
            self.prefix.drive_c("netstandin", name).unlink(missing_ok=True)

    def remove_net(self) -> None:
        self.net_exe.unlink(missing_ok=True)
        self.net_override = "net.exe="    # and no builtin in its place

    def use_system_net(self) -> None:
        """Runs launch Wine's own net.exe (of the program's kind) until the stand-in is installed again."""
        self.net_override = "net.exe=b"

    def set_net_exit(self, forward: bool = False, end_run: bool = False, **codes: int) -> None:
        """Exit codes of the stand-in per verb, e.g. set_net_exit(stop=2).
        With `forward` it first passes each of these verbs on to the real
        service (without waiting for it), as Windows' net.exe does before it
        gives up on a service that takes long. With `end_run` it passes them
        on, waits for the service to have stopped and ends the run that
        launched it (TerminateProcess), as a logoff or a restart would."""
        then = " end" if end_run else " service" if forward else ""
        self.prefix.drive_c("netstandin", "control.txt").write_text(
            "".join(f"{verb} {code}{then}\n" for verb, code in codes.items()))

    def net_launches(self) -> list[Launch]:
        """Every launch of the stand-in, in order."""
        log = self.prefix.drive_c("netstandin", "log.txt")
        return parse_launches(log.read_text()) if log.exists() else []

    # -- schtasks.exe, reg.exe and sc.exe in msiexec runs

    def _install_standin(self, program: str, standin: str) -> None:
        """helpers/<standin>.c as `program` in both kinds' system folders, its
        log emptied and no failure cued; msiexec runs take it from now on."""
        for build, folder in SYSTEM_FOLDERS.items():
            shutil.copyfile(self.tools / f"{standin}-{TRIPLES[build]}.exe",
                            self.prefix.drive_c("windows", folder, f"{program}.exe"))
        self.prefix.drive_c(f"{program}standin").mkdir(exist_ok=True)
        for name in ("log.txt", "fail.txt"):
            self.prefix.drive_c(f"{program}standin", name).unlink(missing_ok=True)
        self.for_msiexec.add(program)

    def install_schtasks_standin(self) -> None:
        """Wine's own schtasks.exe cannot create a task that runs a command (/TR):
        a stand-in that logs its command lines takes its place, for programs of
        both kinds, until use_system_schtasks()."""
        self._install_standin("schtasks", "recordingstandin")

    def use_system_schtasks(self) -> None:
        self.for_msiexec.discard("schtasks")

    def use_system_programs(self) -> None:
        """msiexec runs take Wine's own reg.exe, sc.exe and schtasks.exe again."""
        self.for_msiexec.clear()

    def install_reg_standin(self) -> None:
        """A reg.exe that only logs its command lines and fails on cue (it
        writes nothing), in msiexec runs until use_system_programs()."""
        self._install_standin("reg", "recordingstandin")

    def install_sc_standin(self) -> None:
        """Wine's own sc.exe has no "config": a stand-in that changes a start type
        through the service control manager and logs its command lines takes
        its place in msiexec runs and set_start_type(); other runs keep Wine's."""
        self._install_standin("sc", "scstandin")

    def set_start_type(self, start: str) -> None:
        """The media server's start type, set as `sc config UMediaServer start=
        <start>` does (auto, delayed-auto, demand, disabled), through the stand-in."""
        self.prefix.wine_call(["sc", "config", "UMediaServer", "start=", start],
                       extra={"WINEDLLOVERRIDES": "sc.exe=n"})

    def fail_once(self, program: str, cue: str) -> None:
        """The stand-in for `program` ("schtasks", "sc", "reg") fails the next launch
        whose command line holds `cue`, with exit code 1 and doing nothing."""
        self.prefix.drive_c(f"{program}standin", "fail.txt").write_text(cue + "\n")

    def standin_calls(self, program: str) -> list[str]:
        """The arguments of every launch of a stand-in, in order."""
        log = self.prefix.drive_c(f"{program}standin", "log.txt")
        lines = log.read_text().splitlines() if log.exists() else []
        return [line.split(" ", 1)[1] if " " in line else "" for line in lines]

    def schtasks_calls(self) -> list[str]:
        return self.standin_calls("schtasks")

    def msiexec_overrides(self) -> str:
        """WINEDLLOVERRIDES for an msiexec run: the stand-ins installed, Wine's
        own programs otherwise."""
        return ";".join(f"{program}.exe={'n' if program in self.for_msiexec else 'b'}"
                        for program in STANDIN_PROGRAMS)
