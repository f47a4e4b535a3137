"""Registry text as the cases write it, read into the steps the probe makes."""
import pytest

from winebox.regfile import REG_BINARY, REG_DWORD, REG_SZ, Step, Unsupported, parse

SERVICE = r"SYSTEM\CurrentControlSet\Services\UMediaServer"


def test_keys_deleted_made_and_their_values_in_order():
    body = ("[-HKEY_LOCAL_MACHINE\\Software\\Velkamo]\n"
            f"[-HKEY_LOCAL_MACHINE\\{SERVICE}]\n"
            f"\n[HKEY_LOCAL_MACHINE\\{SERVICE}]\n\"Start\"=dword:00000003\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Velkamo\\Brisova]\n"
            "\"RAMDisk\"=hex:52,53\n")
    assert parse(body) == [
        Step("delete", "HKLM", r"Software\Velkamo"),
        Step("delete", "HKLM", SERVICE),
        Step("key", "HKLM", SERVICE),
        Step("set", "HKLM", SERVICE, "Start", REG_DWORD, b"\x03\0\0\0"),
        Step("key", "HKLM", r"Software\WOW6432Node\Velkamo\Brisova"),
        Step("set", "HKLM", r"Software\WOW6432Node\Velkamo\Brisova", "RAMDisk", REG_BINARY, b"RS"),
    ]


@pytest.mark.parametrize("line, name, kind, data", [
    pytest.param('"uxtheme"="native,builtin"', "uxtheme", REG_SZ, b"native,builtin\0", id="string"),
    pytest.param(r'"Path"="C:\\x \"y\""', "Path", REG_SZ, b'C:\\x "y"\0', id="escapes"),
    pytest.param('@="default"', "", REG_SZ, b"default\0", id="default-value"),
    pytest.param('"RAMDisk"=hex:', "RAMDisk", REG_BINARY, b"", id="no-bytes"),
    pytest.param('"Multi"=hex(7):61,00,00,\\\n  00', "Multi", 7, b"a\0\0\0", id="hex-type-continued"),
])
def test_value_forms(line, name, kind, data):
    (_, value), = [parse(f"[HKEY_CURRENT_USER\\Software\\Wine\\X]\n{line}\n")]
    assert value == Step("set", "HKCU", r"Software\Wine\X", name, kind, data)


@pytest.mark.parametrize("body", [
    pytest.param('[HKEY_LOCAL_MACHINE\\Software\\X]\n"Gone"=-\n', id="value-deleted"),
    pytest.param("[HKEY_USERS\\.Default]\n", id="other-root"),
    pytest.param('"Start"=dword:00000002\n', id="value-without-key"),
])
def test_what_only_regedit_imports(body):
    with pytest.raises(Unsupported):
        parse(body)
