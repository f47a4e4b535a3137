"""The releases recorded in RELEASES, and the last one's package as the
machines that hold it got it: made by scripts/release from the release's own
commit, in a folder outside the project, once, and kept under build/releases.

    python3 tests/e2e/recorded_release.py

makes it ahead of the tests (scripts/test starts it beside the builds)."""
from __future__ import annotations

import fcntl
import os
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RELEASES = REPO / "RELEASES"


def releases() -> list[tuple[str, str]]:
    """(version, commit) of each release, oldest first."""
    rows = []
    for line in RELEASES.read_text(encoding="utf-8").splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            version, commit = fields
            rows.append((version, commit))
    return rows


def git(*args: str) -> str:
    return subprocess.run(["git", *args], cwd=REPO, check=True, capture_output=True,
                          text=True).stdout


def package(version: str, commit: str) -> Path:
    """The release's Windows Installer package, made from its commit the first
    time it is asked for (one maker at a time: the others wait for it)."""
    cache = REPO / "build" / "releases" / f"{version}-{commit}"
    msi = cache / f"Brisova-{version}-win32.msi"
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not msi.exists():
            make(commit, cache, msi.name)
    return msi


def make(commit: str, cache: Path, name: str) -> None:
    # Outside the project: the release's own scripts/release must find no git
    # work tree around its sources, and build nothing into this one.
    with tempfile.TemporaryDirectory(prefix="brisova-release-") as work_name:
        work = Path(work_name)
        sources, out = work / "sources", work / "out"
        sources.mkdir()
        archive = subprocess.Popen(["git", "archive", commit], cwd=REPO, stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", str(sources)], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise RuntimeError(f"git archive {commit} failed: is the clone's history complete?")
        # The commit's time, as scripts/release takes it from git at that commit.
        stamp = git("log", "-1", "--format=%ct", commit).strip()
        subprocess.run([sys.executable, str(sources / "scripts" / "release"), "--out", str(out)],
                       cwd=sources, check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=stamp))
        part = cache / (name + ".part")
        part.write_bytes((out / name).read_bytes())
        part.rename(cache / name)


def last_package() -> Path:
    return package(*releases()[-1])


if __name__ == "__main__":
    print(last_package())
