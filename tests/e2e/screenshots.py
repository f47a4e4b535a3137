#!/usr/bin/python3
"""Screenshots of Brisova's windows under Wine, for the documentation.

Usage (from the repository root, after building build/win32/Brisova.exe):
    /usr/bin/python3 tests/e2e/screenshots.py docs/images

The shipped 32-bit build is shown, run as on 64-bit Windows.

Writes prompt.png (the drive letter prompt as it opens), bad-letter.png (the
box for a rejected entry) and aborted.png (the box of a cancelled first run).
"""
import sys
from pathlib import Path

# A script, not a test: the facts the harness carries live in tests/.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from winebox import WineBox, answer, close_box, dismiss_prompt  # noqa: E402


def main(target: Path) -> int:
    with WineBox.create() as box:
        box.select("win32")
        box.reset()
        first = box.run(answer("R:", shot=target / "prompt.png"),
                        close_box(shot=target / "bad-letter.png"), answer("R"))
        box.reset()
        cancelled = box.run(dismiss_prompt("Escape"), close_box(shot=target / "aborted.png"))
    for result in (first, cancelled):
        if result.exit_code != 0 or result.unanswered:
            print(result.describe())
            return 1
    for window in first.windows[:2] + cancelled.windows[1:]:
        print(f"{window.title!r} {window.width}x{window.height}")
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path("docs/images")))
