/* The launch both floors share, made as Brisova makes it: net.exe by its full
   path, "start UMediaServer", minimised, no shell error dialog; then the wait
   and the exit code. Returns the exit code and leaves the process handle in
   *Process for the caller to close; when the launch fails, names the error on
   standard error (Wine passes it on from the shell) and returns 1. */
#include <windows.h>
#include <shellapi.h>

static int StartMediaServer(const char *Program, const char *NetExe, HANDLE *Process) {
  SHELLEXECUTEINFOA Info = {0};
  Info.cbSize = sizeof Info;
  Info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  Info.lpFile = NetExe;
  Info.lpParameters = "start UMediaServer";
  Info.nShow = SW_MINIMIZE;
  *Process = NULL;
  if (!ShellExecuteExA(&Info)) {
    char Text[80];
    DWORD Written;
    int TextLength = wsprintfA(Text, "%s: ShellExecuteExA failed, error %lu\n", Program, GetLastError());
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), Text, (DWORD)TextLength, &Written, NULL);
    return 1;
  }
  *Process = Info.hProcess;
  WaitForSingleObject(Info.hProcess, INFINITE);
  DWORD ExitCode = 1;
  GetExitCodeProcess(Info.hProcess, &ExitCode);
  return (int)ExitCode;
}
