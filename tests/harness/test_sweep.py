"""What a killed worker's box left is swept by its notes: its processes
ended by id (its Xvfb, every process of its prefix), its RAM disk and prefix
removed, its records kept; nothing of another box's is touched. Stand-ins
(sleep) take the place of Xvfb and the Wine server."""
import os
import signal
import subprocess

import pytest

from winebox import once, sweep


@pytest.fixture
def left(tmp_path, monkeypatch):
    """A box noted in a shared folder and left as a killed worker leaves it."""
    monkeypatch.setenv(once.SHARED, str(tmp_path / "shared"))
    (tmp_path / "shared").mkdir()
    root, ram_root = tmp_path / "box", tmp_path / "ramdisk"
    for folder in (root / "prefix", root / "tools", root / "runs", ram_root / "r"):
        folder.mkdir(parents=True)
    (root / "calls.log").write_text("#1 exit=0\n")
    (tmp_path / "Xvfb").symlink_to("/bin/sleep")
    xvfb = subprocess.Popen([str(tmp_path / "Xvfb"), "60"])
    server = subprocess.Popen(["sleep", "60"], env=dict(os.environ, WINEPREFIX=str(root / "prefix")))
    others = subprocess.Popen(["sleep", "60"], env=dict(os.environ, WINEPREFIX=str(tmp_path / "other")))
    sweep.note(xvfb.pid, root, root / "prefix", ram_root)
    yield tmp_path, root, ram_root, [xvfb, server], others
    for process in (xvfb, server, others):
        process.kill()
        process.wait()


def test_a_killed_workers_box_is_swept_by_its_notes(left):
    tmp_path, root, ram_root, its, others = left

    swept = sweep.sweep(tmp_path / "shared")

    assert len(swept) == 1
    assert [process.wait(5) for process in its] == [-signal.SIGKILL] * 2
    assert others.poll() is None
    assert not ram_root.exists()
    assert sorted(path.name for path in root.iterdir()) == ["calls.log", "runs"]
    assert list((tmp_path / "shared" / sweep.NOTES).iterdir()) == []
