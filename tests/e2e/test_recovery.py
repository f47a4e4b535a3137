"""A first run that failed can simply be run again, a service already where a
step leads it counts as done, and no run waits for a person who is not there.
These cases use a real UMediaServer service and Wine's own net.exe, whose exit
code is not 0 when the service already is stopped or running."""
import pytest

import expect
from winebox import SERVICE_KEY, answer, close_box, dismiss_prompt

ABORTED = expect.failure("Exception", "Installation aborted")


def test_cancelled_first_run_can_be_run_again(box):
    box.reset(service_start=None)
    with box.real_service(running=True):
        box.use_system_net()

        cancelled = box.run(dismiss_prompt("Escape"), close_box())

        assert cancelled.events == [ABORTED], cancelled.describe()
        assert box.reg(box.state_key) is None
        assert box.service_state() == "STOPPED"

        # net.exe now finds the service stopped and says so in its exit code.
        again = box.run(answer("R"))

        assert again.exit_code == 0, again.describe()
        assert again.events == [expect.SUCCESS], again.describe()
        assert again.boxes == []
        assert box.reg(box.state_key, "RAMDisk") == {"RAMDisk": expect.binary(b"R")}
        assert box.reg(SERVICE_KEY, "Start") == {"Start": expect.dword(3)}
        assert box.service_state() == "RUNNING"


def test_later_run_with_the_server_already_running_succeeds(box):
    box.reset(ram_disk=b"R", service_start=None)
    with box.real_service(running=True):
        box.use_system_net()

        result = box.run()

        assert result.exit_code == 0, result.describe()
        assert result.events == [expect.SUCCESS], result.describe()
        assert result.boxes == []
        assert (box.ram_disk("r") / "web.config").read_bytes() == expect.WEB_CONFIG
        assert box.service_state() == "RUNNING"


@pytest.mark.parametrize("key_left", [
    pytest.param(False, id="new-key"),
    # A first run killed at its prompt leaves the key without a letter.
    pytest.param(True, id="key-without-letter"),
])
def test_first_run_nobody_can_see_changes_nothing(box, key_left):
    box.reset(service_start=None)
    if key_left:
        box.import_reg(f"[HKEY_LOCAL_MACHINE\\{box.state_key}]\n")
    probe = box.windows_path(box.tools / "probe.exe")
    flags = box.wine_call([probe, "unseen", probe, "drives"]).splitlines()[0]
    if int(flags.split()[-1]) & 1:  # WSF_VISIBLE
        pytest.skip(f"Wine shows every window station ({flags})")
    with box.real_service(running=True):
        box.use_system_net()

        result = box.run(command=[probe, "unseen", box.windows_path(box.exe)])

        assert result.exit_code == 0, result.describe()
        assert result.events == [ABORTED], result.describe()
        assert result.boxes == [] and result.prompts == []
        assert box.service_state() == "RUNNING"
        assert box.reg(SERVICE_KEY, "Start") == {"Start": expect.dword(2)}
    if key_left:
        assert box.reg(box.state_key, "RAMDisk") == {}  # kept, still without a letter
    else:
        assert box.reg(box.state_key) is None


def test_first_run_without_a_display_ends_with_its_event(box):
    box.reset()

    result = box.run(display=False)

    assert not result.hung, result.describe()
    assert result.exit_code == 0, result.describe()
    assert result.events == [ABORTED], result.describe()
    assert box.reg(box.state_key) is None


def test_prompt_outlives_closing_the_application_window(box):
    box.reset()
    probe = box.windows_path(box.tools / "probe.exe")

    def close_application_window() -> None:
        assert box.wine_call([probe, "close", "TApplication"]).split() == ["closed"]

    result = box.run(answer("R", before=close_application_window))

    assert result.exit_code == 0, result.describe()
    assert result.events == [expect.SUCCESS], result.describe()
    assert box.reg(box.state_key, "RAMDisk") == {"RAMDisk": expect.binary(b"R")}
