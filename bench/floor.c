/* The floor of a later run: the least a GUI program can do that starts the
   media server the way Brisova does. It launches <system directory>\net.exe
   "start UMediaServer" minimised through ShellExecuteExA, waits for it, and
   exits with its exit code; when it could not be launched, exits with 1 and
   names the error on standard error, which Wine passes on from the shell.
   Built like Brisova.exe: -Os -s -static -mwindows. */
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE Previous, LPSTR CommandLine, int Show) {
  (void)Instance, (void)Previous, (void)CommandLine, (void)Show;
  char Path[MAX_PATH + 16];
  UINT Length = GetSystemDirectoryA(Path, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) return 1;
  lstrcpyA(Path + Length, "\\net.exe");

  SHELLEXECUTEINFOA Info = {0};
  Info.cbSize = sizeof Info;
  Info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  Info.lpFile = Path;
  Info.lpParameters = "start UMediaServer";
  Info.nShow = SW_MINIMIZE;
  if (!ShellExecuteExA(&Info)) {
    char Text[64];
    DWORD Written;
    int TextLength = wsprintfA(Text, "floor: ShellExecuteExA failed, error %lu\n", GetLastError());
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), Text, (DWORD)TextLength, &Written, NULL);
    return 1;
  }
  WaitForSingleObject(Info.hProcess, INFINITE);
  DWORD ExitCode = 1;
  GetExitCodeProcess(Info.hProcess, &ExitCode);
  CloseHandle(Info.hProcess);
  return (int)ExitCode;
}
