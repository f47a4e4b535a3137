"""The Windows guide's registry commands, as written there, against what the
shipped 32-bit build really reads and writes on 64-bit Windows."""
import re

import expect
from winebox import REPO, SOURCE_KEY, answer

GUIDE = (REPO / "docs" / "windows.md").read_text(encoding="utf-8")


def guide_command(pattern: str) -> list[str]:
    """The guide's one command line matching `pattern`, as reg's arguments."""
    lines = [line.strip().removesuffix("|| exit /b 1").strip().strip("`")
             for line in GUIDE.splitlines() if re.search(pattern, line)]
    assert lines, f"the guide has no command matching {pattern!r}"
    assert len(set(lines)) == 1, lines
    return lines[0].split()


def test_guide_reads_and_removes_what_a_first_run_leaves(shipped, fresh_box):
    box = fresh_box()
    expect.succeeded(box.run(answer("R")))

    query = box.prefix.wine_call(guide_command(r"^reg query HKLM\\Software\\Velkamo\\Brisova /reg:32$"))
    assert re.search(r"RAMDisk\s+REG_BINARY\s+52\b", query), query

    box.prefix.wine_call(guide_command(r"reg delete HKLM\\Software\\Velkamo\\Brisova /f /reg:32\s*$"))
    box.prefix.wine_call(guide_command(r"^reg delete HKLM\\SYSTEM\\.*\\Oskavel /f$"))
    expect.stored_letter(box, None)
    assert box.probe.reg(SOURCE_KEY) is None


def test_guide_sets_up_a_machine_without_the_prompt(shipped, fresh_box):
    box = fresh_box()

    box.prefix.wine_call(guide_command(r"^reg add HKLM\\Software\\Velkamo\\Brisova .*/reg:32"))
    result = box.run()

    expect.succeeded(result)
    assert result.prompts == [] and result.boxes == []
    assert box.standins.net_launches() == [expect.start()]
