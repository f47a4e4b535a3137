/* The floor plus every system call of a later run, in a later run's order,
   with none of Brisova's own code: the event source registration, the state
   key, the drive bit mask, the volume label, a 299-byte R:\web.config, the
   net.exe launch of floor.c and the success event. Timed beside Brisova, it
   shows how much of a later run is the system's work and how much Brisova's.
   Exits with net.exe's exit code, or 1 when a step fails (naming a failed
   launch on standard error, as floor.c does).
   Built like Brisova.exe: -Os -s -static -mwindows. */
#include "launch.h"

static const char WebConfig[299] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE Previous, LPSTR CommandLine, int Show) {
  (void)Instance, (void)Previous, (void)CommandLine, (void)Show;
  HKEY Key;
  DWORD Disposition;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Oskavel", 0,
                      NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &Key,
                      &Disposition) == ERROR_SUCCESS) {
    char Module[MAX_PATH + 1] = {0};
    DWORD Length = GetModuleFileNameA(NULL, Module, MAX_PATH);
    RegSetValueExA(Key, "EventMessageFile", 0, REG_SZ, (const BYTE *)Module, Length + 1);
    DWORD Types = EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    RegSetValueExA(Key, "TypesSupported", 0, REG_DWORD, (const BYTE *)&Types, sizeof Types);
    RegCloseKey(Key);
  }
  HANDLE EventSource = RegisterEventSourceA(NULL, "Oskavel");

  char Path[MAX_PATH + 16];
  UINT Length = GetSystemDirectoryA(Path, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) return 1;
  lstrcpyA(Path + Length, "\\net.exe");

  HKEY StateKey;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velkamo\\Brisova", 0, NULL,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &StateKey,
                      &Disposition) != ERROR_SUCCESS)
    return 1;
  char Letter = 0;
  DWORD Size = 1;
  if (RegQueryValueExA(StateKey, "RAMDisk", NULL, NULL, (BYTE *)&Letter, &Size) != ERROR_SUCCESS ||
      Letter < 'A' || Letter > 'Z' || !(GetLogicalDrives() & (1u << (Letter - 'A'))))
    return 1;
  const char Root[] = {Letter, ':', '\\', '\0'};
  SetVolumeLabelA(Root, "HLSDrive");

  const char FileName[] = {Letter, ':', '\\', 'w', 'e', 'b', '.', 'c', 'o', 'n', 'f', 'i', 'g', '\0'};
  HANDLE File = CreateFileA(FileName, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (File == INVALID_HANDLE_VALUE) return 1;
  DWORD Written = 0;
  BOOL Wrote = WriteFile(File, WebConfig, sizeof WebConfig, &Written, NULL);
  CloseHandle(File);
  if (!Wrote || Written != sizeof WebConfig) return 1;

  HANDLE Process;
  int ExitCode = StartMediaServer("floor-calls", Path, &Process);
  if (!Process) return 1;

  ReportEventA(EventSource, EVENTLOG_INFORMATION_TYPE, 1, 1, NULL, 0, 0, NULL, NULL);
  RegCloseKey(StateKey);
  CloseHandle(Process);
  DeregisterEventSource(EventSource);
  return ExitCode;
}
