#include "EventLog.h"
#include "Run.h"

const char EventSourceName[] = "Oskavel";

namespace {
const char RegistrationKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Oskavel";
}

void InstallEventSource() {
  HKEY Key;
  DWORD Disposition;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RegistrationKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &Key, &Disposition) != ERROR_SUCCESS)
    return;
  char Path[MAX_PATH + 1] = {};
  DWORD Length = GetModuleFileNameA(nullptr, Path, MAX_PATH);
  RegSetValueExA(Key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(Path), Length + 1);
  DWORD Types = EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  RegSetValueExA(Key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Types), sizeof Types);
  RegCloseKey(Key);
}

void ReportSuccess() {
  ReportEventA(Context.EventSource, EVENTLOG_INFORMATION_TYPE, EventCategory, SuccessEventId,
               nullptr, 0, 0, nullptr, nullptr);
}
