"""One Wine prefix, X display and RAM disk for the whole session."""
import pytest

from winebox import EXE, WineBox


@pytest.fixture(scope="session")
def box(request):
    if not EXE.exists():
        pytest.fail(f"{EXE} is missing: build it first (cmake --build --preset win64)")
    with WineBox.create() as wine_box:
        yield wine_box
        if request.session.testsfailed:
            wine_box.keep = True  # the traces of the failed runs are in runs/
            print(f"\nWine prefix and run traces kept in {wine_box.root}")
