"""One Wine prefix, X display and RAM disk for the whole session."""
import pytest

from winebox import EXE, WineBox


@pytest.fixture(scope="session")
def box():
    if not EXE.exists():
        pytest.fail(f"{EXE} is missing: build it first (cmake --build --preset win64)")
    with WineBox.create() as wine_box:
        yield wine_box
