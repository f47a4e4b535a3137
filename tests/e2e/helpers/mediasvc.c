/* A stand-in for the media server: a Windows service named UMediaServer that
   does nothing but run until it is told to stop. */
#include <windows.h>

static SERVICE_STATUS_HANDLE StatusHandle;
static SERVICE_STATUS Status;
static HANDLE StopEvent;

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
  WaitForSingleObject(StopEvent, INFINITE);
  SetState(SERVICE_STOPPED);
}

int main(void) {
  SERVICE_TABLE_ENTRYA Table[] = {{(LPSTR) "UMediaServer", ServiceMain}, {NULL, NULL}};
  return StartServiceCtrlDispatcherA(Table) ? 0 : 1;
}
