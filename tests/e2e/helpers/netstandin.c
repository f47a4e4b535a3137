/* Stand-in for net.exe in the test prefix.

   Appends one line per launch to C:\netstandin\log.txt:
       show=<wShowWindow>\t<command line>
   and exits with the code that C:\netstandin\control.txt gives for the first
   argument ("stop" or "start"), one "<verb> <code>" pair per line, e.g.
       stop 2
       start -1
   A verb that is not listed exits with 0. A third word "service" makes it
   first pass the verb on to the real UMediaServer service through the service
   control manager, without waiting for it, and then exit with the code all the
   same: Windows' net.exe gives up (exit code 2) on a service that is still
   starting or stopping after a while, e.g.
       start 2 service
   A third word "end" passes the verb on too, waits (up to 10 s) for the
   service to have stopped, and then ends the process that launched it, as a
   logoff, a restart or Task Manager would end a run right after its stop:
       stop 0 end */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *SkipProgramName(const char *Line) {
  if (*Line == '"') {
    Line = strchr(Line + 1, '"');
    Line = Line ? Line + 1 : "";
  } else {
    while (*Line && *Line != ' ' && *Line != '\t') ++Line;
  }
  while (*Line == ' ' || *Line == '\t') ++Line;
  return Line;
}

static void PassToService(const char *Verb) {
  SC_HANDLE Manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE Service = Manager ? OpenServiceA(Manager, "UMediaServer", SERVICE_START | SERVICE_STOP) : NULL;
  SERVICE_STATUS Status;
  if (Service && strcmp(Verb, "start") == 0) StartServiceA(Service, 0, NULL);
  if (Service && strcmp(Verb, "stop") == 0) ControlService(Service, SERVICE_CONTROL_STOP, &Status);
  if (Service) CloseServiceHandle(Service);
  if (Manager) CloseServiceHandle(Manager);
}

static void WaitUntilStopped(void) {
  SC_HANDLE Manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE Service = Manager ? OpenServiceA(Manager, "UMediaServer", SERVICE_QUERY_STATUS) : NULL;
  SERVICE_STATUS Status;
  for (int Tries = 0; Service && Tries < 100; ++Tries) {
    if (!QueryServiceStatus(Service, &Status) || Status.dwCurrentState == SERVICE_STOPPED) break;
    Sleep(100);
  }
  if (Service) CloseServiceHandle(Service);
  if (Manager) CloseServiceHandle(Manager);
}

static void EndParent(void) {
  DWORD Self = GetCurrentProcessId(), Parent = 0;
  HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 Entry;
  Entry.dwSize = sizeof Entry;
  for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry))
    if (Entry.th32ProcessID == Self) Parent = Entry.th32ParentProcessID;
  CloseHandle(Snapshot);
  HANDLE Process = OpenProcess(PROCESS_TERMINATE, FALSE, Parent);
  if (Process) {
    TerminateProcess(Process, 1);
    CloseHandle(Process);
  }
}

static DWORD ExitCodeFor(const char *Arguments) {
  char Verb[32] = "";
  sscanf(Arguments, "%31s", Verb);
  FILE *Control = fopen("C:\\netstandin\\control.txt", "r");
  if (!Control) return 0;
  char Line[128], Name[32], Then[32];
  long Code;
  DWORD Result = 0;
  BOOL Forward = FALSE, End = FALSE;
  while (fgets(Line, sizeof Line, Control)) {
    Then[0] = 0;
    if (sscanf(Line, "%31s %ld %31s", Name, &Code, Then) >= 2 && strcmp(Name, Verb) == 0) {
      Result = (DWORD)Code;
      End = strcmp(Then, "end") == 0;
      Forward = End || strcmp(Then, "service") == 0;
    }
  }
  fclose(Control);
  if (Forward) PassToService(Verb);
  if (End) {
    WaitUntilStopped();
    EndParent();
  }
  return Result;
}

int main(void) {
  STARTUPINFOA Startup;
  memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  GetStartupInfoA(&Startup);
  const char *CommandLine = GetCommandLineA();

  FILE *Log = fopen("C:\\netstandin\\log.txt", "ab");
  if (Log) {
    fprintf(Log, "show=%u\t%s\n", (unsigned)Startup.wShowWindow, CommandLine);
    fclose(Log);
  }
  ExitProcess(ExitCodeFor(SkipProgramName(CommandLine)));
}
