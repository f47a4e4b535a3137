/* Stand-in for sc.exe in the test prefix: Wine's own has no "config".
   "sc config NAME start= TYPE" changes the service's start type through the
   service control manager, as Windows' sc.exe does: ChangeServiceConfig, and
   for auto and delayed-auto also the delayed flag (ChangeServiceConfig2).
   Wine's service control manager has no delayed flag: the stand-in then
   writes the value in which Windows keeps it, DelayedAutostart in the
   service's key. Other verbs are refused: the stand-in serves only runs told
   to take it (WINEDLLOVERRIDES sc.exe=n), which Wine passes on to every
   program they start, so it cannot start Wine's own; other runs get Wine's
   own sc.exe. Records its command line in C:\scstandin\log.txt and fails
   once on cue (standin.h). */
#include "standin.h"

static int Failed(const char *What) {
  DWORD Code = GetLastError();
  printf("[SC] %s FAILED %lu\n", What, (unsigned long)Code);
  return Code ? (int)Code : 1;
}

static BOOL WriteDelayedFlag(const char *Name, DWORD Delayed) {
  char Key[256];
  HKEY Service;
  snprintf(Key, sizeof Key, "SYSTEM\\CurrentControlSet\\Services\\%s", Name);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key, 0, KEY_SET_VALUE, &Service) != ERROR_SUCCESS)
    return FALSE;
  LONG Done = RegSetValueExA(Service, "DelayedAutostart", 0, REG_DWORD, (const BYTE *)&Delayed,
                             sizeof Delayed);
  RegCloseKey(Service);
  return Done == ERROR_SUCCESS;
}

static int Config(const char *Name, const char *Type) {
  static const struct { const char *Word; DWORD Start; int Delayed; } Types[] = {
    {"boot", SERVICE_BOOT_START, -1},     {"system", SERVICE_SYSTEM_START, -1},
    {"auto", SERVICE_AUTO_START, 0},      {"delayed-auto", SERVICE_AUTO_START, 1},
    {"demand", SERVICE_DEMAND_START, -1}, {"disabled", SERVICE_DISABLED, -1},
  };
  for (size_t I = 0; I < sizeof Types / sizeof Types[0]; ++I) {
    if (strcmp(Type, Types[I].Word) != 0) continue;
    SC_HANDLE Manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (!Manager) return Failed("OpenSCManager");
    SC_HANDLE Service = OpenServiceA(Manager, Name, SERVICE_CHANGE_CONFIG);
    if (!Service) return Failed("OpenService");
    if (!ChangeServiceConfigA(Service, SERVICE_NO_CHANGE, Types[I].Start, SERVICE_NO_CHANGE,
                              NULL, NULL, NULL, NULL, NULL, NULL, NULL))
      return Failed("ChangeServiceConfig");
    if (Types[I].Delayed >= 0) {
      SERVICE_DELAYED_AUTO_START_INFO Info = {Types[I].Delayed};
      if (!ChangeServiceConfig2A(Service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &Info) &&
          !WriteDelayedFlag(Name, Info.fDelayedAutostart))
        return Failed("ChangeServiceConfig2");
    }
    CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
    printf("[SC] ChangeServiceConfig SUCCESS\n");
    return 0;
  }
  printf("[SC] unknown start type %s\n", Type);
  return 87;
}

int main(int Count, char **Arguments) {
  if (StandinRecord()) return 1;
  if (Count == 5 && strcmp(Arguments[1], "config") == 0 && strcmp(Arguments[3], "start=") == 0)
    return Config(Arguments[2], Arguments[4]);
  printf("[SC] only config ... start= is handled here\n");
  return ERROR_INVALID_FUNCTION;
}
