/* A stand-in for the media server: a Windows service named UMediaServer that
   does nothing but run until it is told to stop. Each start and stop is
   appended to service.log beside the executable.

   An argument on the service's command line (its binPath) makes it slow the
   way a real server can be, reporting a pending state with a wait hint:
       stalls     START_PENDING for good, its checkpoint never moving
       creeps     START_PENDING for good, its checkpoint moving every second
       slow       START_PENDING for 3 s, its checkpoint moving, then RUNNING
       slow-stop  RUNNING; told to stop, STOP_PENDING for 3 s, then STOPPED
   A pending service still takes a stop, so that it can be removed. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#define WAIT_HINT 2000

static SERVICE_STATUS_HANDLE StatusHandle;
static SERVICE_STATUS Status;
static HANDLE StopEvent;
static const char *Mode = "";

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
  if (Status.dwCurrentState != State) Status.dwCheckPoint = 0;
  Status.dwCurrentState = State;
  Status.dwControlsAccepted = State == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  Status.dwWin32ExitCode = NO_ERROR;
  Status.dwWaitHint = State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING ? WAIT_HINT : 0;
  SetServiceStatus(StatusHandle, &Status);
}

/* Stays in the pending state it is in for `Milliseconds` (INFINITE: until told
   to stop), moving its checkpoint every `Step` milliseconds (0: never).
   Returns whether it was told to stop meanwhile; `Until` is the event that
   ends it early (NULL: none). */
static BOOL Pend(DWORD Milliseconds, DWORD Step, HANDLE Until) {
  DWORD Start = GetTickCount();
  for (;;) {
    DWORD Left = Milliseconds == INFINITE ? INFINITE : Milliseconds - (GetTickCount() - Start);
    if (Milliseconds != INFINITE && (LONG)Left <= 0) return FALSE;
    DWORD Wait = Step && Step < Left ? Step : Left;
    if (Until ? WaitForSingleObject(Until, Wait) == WAIT_OBJECT_0 : (Sleep(Wait), FALSE)) return TRUE;
    if (Step) {
      ++Status.dwCheckPoint;
      SetServiceStatus(StatusHandle, &Status);
    }
  }
}

static DWORD WINAPI OnControl(DWORD Control, DWORD Type, LPVOID Data, LPVOID Context) {
  (void)Type, (void)Data, (void)Context;
  if (Control == SERVICE_CONTROL_STOP || Control == SERVICE_CONTROL_SHUTDOWN) {
    if (Status.dwCurrentState == SERVICE_RUNNING) SetState(SERVICE_STOP_PENDING);
    SetEvent(StopEvent);
  }
  return NO_ERROR;
}

static void WINAPI ServiceMain(DWORD Count, LPSTR *Arguments) {
  (void)Count, (void)Arguments;
  StopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  StatusHandle = RegisterServiceCtrlHandlerExA("UMediaServer", OnControl, NULL);
  if (!StatusHandle) return;
  BOOL Stopped = FALSE;
  if (strcmp(Mode, "stalls") == 0 || strcmp(Mode, "creeps") == 0 || strcmp(Mode, "slow") == 0) {
    SetState(SERVICE_START_PENDING);
    Log("start pending");
    if (strcmp(Mode, "stalls") == 0) Stopped = Pend(INFINITE, 0, StopEvent);
    else if (strcmp(Mode, "creeps") == 0) Stopped = Pend(INFINITE, 1000, StopEvent);
    else Stopped = Pend(3000, 500, StopEvent);
  }
  if (!Stopped) {
    SetState(SERVICE_RUNNING);
    Log("started");
    WaitForSingleObject(StopEvent, INFINITE);
    if (strcmp(Mode, "slow-stop") == 0) {
      Log("stop pending");
      Pend(3000, 500, NULL);
    }
  }
  Log("stopped");
  SetState(SERVICE_STOPPED);
}

int main(int Count, char **Arguments) {
  if (Count > 1) Mode = Arguments[1];
  SERVICE_TABLE_ENTRYA Table[] = {{(LPSTR) "UMediaServer", ServiceMain}, {NULL, NULL}};
  return StartServiceCtrlDispatcherA(Table) ? 0 : 1;
}
