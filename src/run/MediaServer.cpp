#include "Run.h"

#include <cstdio>

namespace {

const char ServiceKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\UMediaServer";

// Launched from the system directory only: an administrator's run must not
// pick up whatever net.exe lies in its current or own folder.
std::string NetExePath;

std::string NetFailure(const char* Doing, DWORD ExitCode) {
  char Text[128];
  snprintf(Text, sizeof Text, "Net.exe return %d when %s Unreal Media Server",
           static_cast<int>(static_cast<LONG>(ExitCode)), Doing);
  return Text;
}

// Launches net.exe, waits for it without a time limit and keeps its exit code;
// false when it could not be launched.
bool RunNetCommand(const char* Parameters, int ShowMode) {
  Context.ExecInfo.lpParameters = Parameters;
  Context.ExecInfo.nShow = ShowMode;
  if (!ShellExecuteExA(&Context.ExecInfo)) return false;
  WaitForSingleObject(Context.ExecInfo.hProcess, INFINITE);
  // An unknown outcome must not pass for success.
  if (!GetExitCodeProcess(Context.ExecInfo.hProcess, &Context.NetExitCode))
    throw ENet_exe(SysErrorMessage(GetLastError()));
  return true;
}

}  // namespace

void PrepareNetCommand() {
  char SystemDirectory[MAX_PATH + 1] = {};
  UINT Length = GetSystemDirectoryA(SystemDirectory, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) throw ENet_exe(SysErrorMessage(GetLastError()));
  NetExePath = std::string(SystemDirectory, Length) + "\\net.exe";

  Context.ExecInfo = SHELLEXECUTEINFOA{};
  Context.ExecInfo.cbSize = sizeof Context.ExecInfo;
  // No shell error dialog: it would block an unattended run for ever.
  Context.ExecInfo.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  Context.ExecInfo.lpFile = NetExePath.c_str();
}

void StopMediaServer() {
  CheckRegistry(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath, 0, KEY_ALL_ACCESS,
                              &Context.ServiceKey));
  if (!RunNetCommand("stop UMediaServer", SW_SHOW))
    throw ENet_exe(SysErrorMessage(GetLastError()));
  if (Context.NetExitCode != 0) throw ENet_exe(NetFailure("stopping", Context.NetExitCode));
  CloseHandle(Context.ExecInfo.hProcess);
  Context.ExecInfo.hProcess = nullptr;
  DWORD ManualStart = SERVICE_DEMAND_START;
  CheckRegistry(RegSetValueExA(Context.ServiceKey, "Start", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&ManualStart), sizeof ManualStart));
}

void StartMediaServer() {
  if (!RunNetCommand("start UMediaServer", SW_MINIMIZE))
    throw ENet_exe("Failed to start Unreal Media Server");
  if (Context.NetExitCode != 0) throw ENet_exe(NetFailure("starting", Context.NetExitCode));
}
