/* A stand-in for the media server: a Windows service named UMediaServer that
   does nothing but run until it is told to stop. Each start and stop is
   appended to service.log beside the executable. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static SERVICE_STATUS_HANDLE StatusHandle;
static SERVICE_STATUS Status;
static HANDLE StopEvent;

static void Log(const char *What) {
  char Path[MAX_PATH];
  DWORD Length = GetModuleFileNameA(NULL, Path, MAX_PATH);
  char *Slash = strrchr(Path, '\\');
  if (Length == 0 || !Slash || Slash - Path > MAX_PATH - 13) return;
  strcpy(Slash + 1, "service.log");
  FILE *File = fopen(Path, "a");
  if (!File) return;
  SYSTEMTIME Now;
  GetLocalTime(&Now);
  fprintf(File, "%02u:%02u:%02u.%03u %s\n", Now.wHour, Now.wMinute, Now.wSecond,
          Now.wMilliseconds, What);
  fclose(File);
}

static void SetState(DWORD State) {
  Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  Status.dwCurrentState = State;
  Status.dwControlsAccepted = State == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  Status.dwWin32ExitCode = NO_ERROR;
  SetServiceStatus(StatusHandle, &Status);
}

static DWORD WINAPI OnControl(DWORD Control, DWORD Type, LPVOID Data, LPVOID Context) {
  (void)Type, (void)Data, (void)Context;
  if (Control == SERVICE_CONTROL_STOP || Control == SERVICE_CONTROL_SHUTDOWN) {
    SetState(SERVICE_STOP_PENDING);
    SetEvent(StopEvent);
  }
  return NO_ERROR;
}

static void WINAPI ServiceMain(DWORD Count, LPSTR *Arguments) {
  (void)Count, (void)Arguments;
  StopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  StatusHandle = RegisterServiceCtrlHandlerExA("UMediaServer", OnControl, NULL);
  if (!StatusHandle) return;
  SetState(SERVICE_RUNNING);
  Log("started");
  WaitForSingleObject(StopEvent, INFINITE);
  Log("stopped");
  SetState(SERVICE_STOPPED);
}

int main(void) {
  SERVICE_TABLE_ENTRYA Table[] = {{(LPSTR) "UMediaServer", ServiceMain}, {NULL, NULL}};
  return StartServiceCtrlDispatcherA(Table) ? 0 : 1;
}
