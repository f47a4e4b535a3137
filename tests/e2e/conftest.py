"""One Wine prefix, X display and RAM disk per pytest worker (pytest-xdist
runs several side by side), each prefix a copy of one made once for the run;
every case runs once on each build (ids win32 and win64), each in the world
its kind of program has on 64-bit Windows, but a case of the shipped build
alone (the fixture `shipped`), made for win32 only."""
import contextlib
import shutil

import pytest

pytest.register_assert_rewrite("expect")

from winebox import BUILDS, SHIPPED, WineBox, once, sweep  # noqa: E402


def pytest_configure(config):
    """The folder that the run's workers share (see winebox.once), made by
    the process that starts them, before it does."""
    config.brisova_shared = once.share()


def pytest_unconfigure(config):
    """The process that made the shared folder sweeps what a killed worker
    left (winebox.sweep), then removes the folder."""
    shared = getattr(config, "brisova_shared", None)
    if shared is not None:
        for swept in sweep.sweep(shared):
            print(f"swept a killed worker's box: {swept}")
    once.unshare(shared)


def pytest_generate_tests(metafunc):
    """The builds a case is made for: both, or the shipped one alone."""
    if "build" in metafunc.fixturenames:
        builds = [SHIPPED] if "shipped" in metafunc.fixturenames else list(BUILDS)
        metafunc.parametrize("build", builds)


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    """The longest cases start first, so that none is left running alone at
    the end: those that wait out a long bound (the longest wait first: with
    --dist loadgroup the first cases go to the workers in turn, one each),
    then the package cases."""
    items.sort(key=lambda item: (-waits_out(item), "packages" not in item.fixturenames))


def waits_out(item) -> float:
    """The seconds a case marked slow(seconds) waits out; 1 for a plain
    slow mark, 0 without."""
    slow = item.get_closest_marker("slow")
    return 0 if slow is None else slow.args[0] if slow.args else 1


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed case names the box it ran in (its run traces, calls.log and
    the probe's errors are kept, not its prefix) and lists the harness's Wine
    calls it made, each with its exit code, time and standard error."""
    outcome = yield
    report = outcome.get_result()
    box = item.funcargs.get("wine_box") if hasattr(item, "funcargs") else None
    if report.failed and box is not None:
        box.prefix.keep_records = True
        report.sections.append(("Wine box", f"run traces, calls.log and probe.err kept in {box.root}"))
        calls = box.prefix.call_records[getattr(item, "brisova_first_call", 0):]
        report.sections.append(("Wine calls of the harness", "".join(calls) or "none"))


@pytest.fixture(scope="session")
def wine_box(request):
    template = once.made_once("box", WineBox.make_template)
    with WineBox.create(template=template) as wine_box:
        yield wine_box


@pytest.fixture
def box(request, build, wine_box):
    """The worker's box, its runs on `build`, as the last case left it."""
    exe = BUILDS[build]
    if not exe.exists():
        pytest.fail(f"{exe} is missing: build it first (cmake --build --preset {build})")
    wine_box.select(build)
    request.node.brisova_first_call = len(wine_box.prefix.call_records)
    return wine_box


@pytest.fixture
def fresh_box(box):
    """Makes the box a machine not set up (see WineBox.reset), with the state
    key holding `ram_disk` when given and the service's start type
    `service_start` (None: no service key); returns it."""
    def make(ram_disk: bytes | None = None, service_start: int | None = 2):
        box.reset(ram_disk=ram_disk, service_start=service_start)
        return box
    return make


@pytest.fixture
def shipped(box):
    """The box, on the shipped 32-bit build only (the case is made for no other)."""
    return box


@pytest.fixture
def program_copy(box):
    """Puts the program (or other bytes of it) into a folder of its own under
    C:\\, removed again when the case ends; returns the copy's host path."""
    made = []

    def copy(*folder: str, data: bytes | None = None):
        target = box.prefix.drive_c(*folder)
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir(parents=True)
        made.append(box.prefix.drive_c(folder[0]))
        exe = target / "Brisova.exe"
        exe.write_bytes(box.exe.read_bytes() if data is None else data)
        return exe

    yield copy
    for folder in made:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def media_server(box, fresh_box):
    """A real UMediaServer service, running unless told, and Wine's own
    net.exe, on a fresh box with `ram_disk` and no service key of the
    stand-in's; the service is removed, and the stand-in net.exe back, when
    the case ends. `mode` makes it slow to start or stop (helpers/mediasvc.c)."""
    def serve(ram_disk: bytes | None = None, running: bool = True, mode: str = "",
              system_net: bool = True):
        fresh_box(ram_disk=ram_disk, service_start=None)
        held.enter_context(box.service.real(running=running, mode=mode))
        if system_net:
            box.standins.use_system_net()
        return box

    with contextlib.ExitStack() as held:
        yield serve
    box.standins.install_net_standin(box.build)
