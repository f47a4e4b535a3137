/* Reads what the platform holds, for the end-to-end tests.

   probe reg <key under HKLM> <value>...
       first line "key present" or "key missing"; then, for each value,
       "<name> <type> <hex bytes>" or "<name> missing".
   probe drives
       the drive bit mask (GetLogicalDrives) in hex.
   probe drive <root>
       the drive type (GetDriveTypeA) of a root such as N:\ in decimal, and
       whether the root can be opened (GetFileAttributesA): "4 ready".
   probe hold <path> [<ms>]
       opens the file as a virus scanner or a reader does, sharing reading
       and writing but not deletion, and prints "held"; after <ms>
       milliseconds (without: until the process is ended) closes it and
       prints "released <Unix time in ms>".
   probe msg <code>
       the system's message text for the code, untrimmed, as hex bytes
       (empty when the system has none).
   probe unseen <program> [<argument>...]
       runs the program on a window station of its own, which no person can
       see (as a service or a task without a logged-on user runs), and ends
       with its exit code; first prints "station flags <n>".
   probe close <window class>
       sends WM_CLOSE to the top-level window of that class, as closing it
       from the taskbar does; prints "closed" or "no window".
   probe form <window class>
       what a person finds on the top-level window of that class: the id of
       the control with the keyboard focus ("focus <id>", "focus none" when
       no control of the window has it) and of the default push button
       ("default <id>" or "default none"). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintHex(const BYTE *Data, DWORD Size) {
  for (DWORD I = 0; I < Size; ++I) printf("%02x", Data[I]);
}

static int ProbeRegistry(int Count, char **Arguments) {
  HKEY Key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Arguments[0], 0, KEY_READ, &Key) != ERROR_SUCCESS) {
    printf("key missing\n");
    return 0;
  }
  printf("key present\n");
  for (int I = 1; I < Count; ++I) {
    static BYTE Data[65536];
    DWORD Type = 0, Size = sizeof Data;
    if (RegQueryValueExA(Key, Arguments[I], NULL, &Type, Data, &Size) != ERROR_SUCCESS) {
      printf("%s missing\n", Arguments[I]);
      continue;
    }
    printf("%s %lu ", Arguments[I], (unsigned long)Type);
    PrintHex(Data, Size);
    printf("\n");
  }
  RegCloseKey(Key);
  return 0;
}

static int ProbeMessage(const char *Code) {
  char Text[1024];
  DWORD Length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                (DWORD)strtoul(Code, NULL, 0), 0, Text, sizeof Text, NULL);
  PrintHex((const BYTE *)Text, Length);
  printf("\n");
  return 0;
}

static int Hold(const char *Path, DWORD Milliseconds) {
  HANDLE File = CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (File == INVALID_HANDLE_VALUE) {
    printf("failed %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  Sleep(Milliseconds);
  CloseHandle(File);
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  ULONGLONG Ticks = ((ULONGLONG)Now.dwHighDateTime << 32 | Now.dwLowDateTime) / 10000;
  printf("released %llu\n", Ticks - 11644473600000ULL);  /* from 1601 to 1970 */
  return 0;
}

static int RunUnseen(int Count, char **Arguments) {
  HWINSTA Interactive = GetProcessWindowStation();
  HWINSTA Station = CreateWindowStationA("BrisovaUnseen", 0, WINSTA_ALL_ACCESS, NULL);
  if (!Station || !SetProcessWindowStation(Station)) {
    printf("failed %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  HDESK Desktop = CreateDesktopA("Default", NULL, NULL, 0, GENERIC_ALL, NULL);
  USEROBJECTFLAGS Flags = {0};
  GetUserObjectInformationA(Station, UOI_FLAGS, &Flags, sizeof Flags, NULL);
  SetProcessWindowStation(Interactive);
  printf("station flags %lu\n", (unsigned long)Flags.dwFlags);
  fflush(stdout);
  if (!Desktop) return 1;

  char CommandLine[4096] = "";
  for (int I = 0; I < Count; ++I) {
    strncat(CommandLine, "\"", sizeof CommandLine - strlen(CommandLine) - 1);
    strncat(CommandLine, Arguments[I], sizeof CommandLine - strlen(CommandLine) - 1);
    strncat(CommandLine, "\" ", sizeof CommandLine - strlen(CommandLine) - 1);
  }
  STARTUPINFOA Startup = {sizeof Startup};
  Startup.lpDesktop = "BrisovaUnseen\\Default";
  PROCESS_INFORMATION Process;
  if (!CreateProcessA(NULL, CommandLine, NULL, NULL, FALSE, 0, NULL, NULL, &Startup, &Process)) {
    printf("failed %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD ExitCode = 1;
  GetExitCodeProcess(Process.hProcess, &ExitCode);
  return (int)ExitCode;
}

static int CloseWindowOfClass(const char *Class) {
  HWND Window = FindWindowA(Class, NULL);
  if (!Window) {
    printf("no window\n");
    return 1;
  }
  SendMessageTimeoutA(Window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, NULL);
  printf("closed\n");
  return 0;
}

static BOOL CALLBACK NoteDefault(HWND Control, LPARAM Found) {
  char Class[16];
  LONG Style = GetWindowLongA(Control, GWL_STYLE);
  if (GetClassNameA(Control, Class, sizeof Class) && lstrcmpiA(Class, "Button") == 0 &&
      (Style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
    *(int *)Found = GetDlgCtrlID(Control);
  return TRUE;
}

static int DescribeForm(const char *Class) {
  HWND Window = FindWindowA(Class, NULL);
  if (!Window) {
    printf("no window\n");
    return 1;
  }
  GUITHREADINFO Thread = {sizeof Thread};
  HWND Focus = GetGUIThreadInfo(GetWindowThreadProcessId(Window, NULL), &Thread) ? Thread.hwndFocus : NULL;
  if (Focus && IsChild(Window, Focus))
    printf("focus %d\n", GetDlgCtrlID(Focus));
  else
    printf("focus none\n");
  int Default = 0;
  EnumChildWindows(Window, NoteDefault, (LPARAM)&Default);
  if (Default)
    printf("default %d\n", Default);
  else
    printf("default none\n");
  return 0;
}

int main(int Count, char **Arguments) {
  if (Count >= 3 && strcmp(Arguments[1], "reg") == 0)
    return ProbeRegistry(Count - 2, Arguments + 2);
  if (Count == 2 && strcmp(Arguments[1], "drives") == 0) {
    printf("%lx\n", (unsigned long)GetLogicalDrives());
    return 0;
  }
  if (Count == 3 && strcmp(Arguments[1], "drive") == 0) {
    printf("%u %s\n", GetDriveTypeA(Arguments[2]),
           GetFileAttributesA(Arguments[2]) == INVALID_FILE_ATTRIBUTES ? "missing" : "ready");
    return 0;
  }
  if ((Count == 3 || Count == 4) && strcmp(Arguments[1], "hold") == 0)
    return Hold(Arguments[2], Count == 4 ? (DWORD)strtoul(Arguments[3], NULL, 10) : INFINITE);
  if (Count == 3 && strcmp(Arguments[1], "msg") == 0) return ProbeMessage(Arguments[2]);
  if (Count >= 3 && strcmp(Arguments[1], "unseen") == 0) return RunUnseen(Count - 2, Arguments + 2);
  if (Count == 3 && strcmp(Arguments[1], "close") == 0) return CloseWindowOfClass(Arguments[2]);
  if (Count == 3 && strcmp(Arguments[1], "form") == 0) return DescribeForm(Arguments[2]);
  fprintf(stderr, "usage: probe reg KEY VALUE... | probe drives | probe drive ROOT | probe hold PATH [MS] | probe msg CODE"
                  " | probe unseen PROGRAM ARGUMENT... | probe close CLASS | probe form CLASS\n");
  return 2;
}
