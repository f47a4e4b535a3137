"""One Wine prefix, X display and RAM disk for the whole session; every case
runs once on each build (ids win32 and win64), each in the world its kind of
program has on 64-bit Windows."""
import pytest

from winebox import BUILDS, WineBox


@pytest.fixture(scope="session")
def wine_box(request):
    with WineBox.create() as wine_box:
        yield wine_box
        if request.session.testsfailed:
            wine_box.keep = True  # the traces of the failed runs are in runs/
            print(f"\nWine prefix and run traces kept in {wine_box.root}")


@pytest.fixture(params=list(BUILDS))
def box(request, wine_box):
    exe = BUILDS[request.param]
    if not exe.exists():
        pytest.fail(f"{exe} is missing: build it first (cmake --build --preset {request.param})")
    wine_box.select(request.param)
    return wine_box
