/* The floor of a later run: the least a GUI program can do that starts the
   media server the way Brisova does. It launches <system directory>\net.exe
   "start UMediaServer" minimised through ShellExecuteExA, waits for it, and
   exits with its exit code; when it could not be launched, exits with 1 and
   names the error on standard error, which Wine passes on from the shell.
   Built like Brisova.exe: -Os -s -static -mwindows. */
#include "launch.h"

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE Previous, LPSTR CommandLine, int Show) {
  (void)Instance, (void)Previous, (void)CommandLine, (void)Show;
  char Path[MAX_PATH + 16];
  UINT Length = GetSystemDirectoryA(Path, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) return 1;
  lstrcpyA(Path + Length, "\\net.exe");

  HANDLE Process;
  int ExitCode = StartMediaServer("floor", Path, &Process);
  if (Process) CloseHandle(Process);
  return ExitCode;
}
