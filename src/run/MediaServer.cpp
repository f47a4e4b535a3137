#include "Run.h"

namespace {

const char ServiceName[] = "UMediaServer";
const char ServiceKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\UMediaServer";

// Launched from the system directory only: an administrator's run must not
// pick up whatever net.exe lies in its current or own folder.
std::string NetExePath;

std::string NetFailure(const char* Doing, DWORD ExitCode) {
  // The exit code as a signed number: 0xFFFFFFFF is -1.
  return "Net.exe return " + std::to_string(static_cast<int>(static_cast<LONG>(ExitCode))) +
         " when " + Doing + " Unreal Media Server";
}

// Launches net.exe, waits for it without a time limit and keeps its exit code;
// false when it could not be launched.
bool RunNetCommand(const char* Parameters, int ShowMode) {
  // A process left by the launch before: a failed run's start, before its
  // give-back starts the server again.
  if (Context.ExecInfo.hProcess) CloseHandle(Context.ExecInfo.hProcess);
  Context.ExecInfo.hProcess = nullptr;
  Context.ExecInfo.lpParameters = Parameters;
  Context.ExecInfo.nShow = ShowMode;
  if (!ShellExecuteExA(&Context.ExecInfo)) return false;
  if (WaitForSingleObject(Context.ExecInfo.hProcess, INFINITE) == WAIT_FAILED)
    throw ENet_exe(SysErrorMessage(GetLastError()));
  // An unknown outcome must not pass for success.
  if (!GetExitCodeProcess(Context.ExecInfo.hProcess, &Context.NetExitCode))
    throw ENet_exe(SysErrorMessage(GetLastError()));
  return true;
}

LONG WriteStartType(DWORD StartType) {
  return RegSetValueExA(Context.ServiceKey, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&StartType),
                        sizeof StartType);
}

// Owns a handle of the service control manager.
class ServiceHandle {
public:
  explicit ServiceHandle(SC_HANDLE Opened) : Handle(Opened) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (Handle) CloseServiceHandle(Handle);
  }
  const SC_HANDLE Handle;
};

// The service's state as the service control manager sees it, once it has
// left Pending (a service still starting or stopping) when one is given. A
// service that stays there past its wait hint without progress, or past
// ServiceWaitLimit in all, is left in Pending. 0, no state, when it cannot
// be asked.
DWORD ServiceState(DWORD Pending = 0) {
  ServiceHandle Manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!Manager.Handle) return 0;
  ServiceHandle Service(OpenServiceA(Manager.Handle, ServiceName, SERVICE_QUERY_STATUS));
  SERVICE_STATUS Status{};
  if (!Service.Handle || !QueryServiceStatus(Service.Handle, &Status)) return 0;
  DWORD Start = GetTickCount(), Progress = Start, CheckPoint = Status.dwCheckPoint;
  while (Status.dwCurrentState == Pending) {
    DWORD Now = GetTickCount();
    if (Now - Start >= ServiceWaitLimit || Now - Progress >= Status.dwWaitHint) break;
    Sleep(PollInterval);
    if (!QueryServiceStatus(Service.Handle, &Status)) return 0;
    if (Status.dwCheckPoint != CheckPoint) {
      CheckPoint = Status.dwCheckPoint;
      Progress = GetTickCount();
    }
  }
  return Status.dwCurrentState;
}

}  // namespace

void PrepareNetCommand() {
  char Directory[MAX_PATH + 1] = {};
  UINT Length = GetSystemDirectoryA(Directory, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) throw ENet_exe(SysErrorMessage(GetLastError()));
  Context.SystemDirectory.assign(Directory, Length);
  NetExePath = Context.SystemDirectory + "\\net.exe";

  Context.ExecInfo = SHELLEXECUTEINFOA{};
  Context.ExecInfo.cbSize = sizeof Context.ExecInfo;
  // No shell error dialog: it would block an unattended run for ever.
  Context.ExecInfo.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  Context.ExecInfo.lpFile = NetExePath.c_str();
}

void StopMediaServer() {
  CheckRegistry(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath, 0, KEY_ALL_ACCESS,
                              &Context.ServiceKey));
  DWORD StartType = 0, Size = sizeof StartType;
  CheckRegistry(RegQueryValueExA(Context.ServiceKey, "Start", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&StartType), &Size));
  // Kept before anything changes: a stop that fails or hangs is given back
  // too. A server that cannot be asked counts as running: one left down
  // costs more than one started again.
  Context.ServerWasRunning = ServiceState() != SERVICE_STOPPED;
  Context.StartTypeFound = StartType;
  if (!RunNetCommand("stop UMediaServer", SW_SHOW))
    throw ENet_exe(SysErrorMessage(GetLastError()));
  // net.exe fails on a service that is stopped already, and gives up on one
  // that takes long to stop.
  if (Context.NetExitCode != 0 && ServiceState(SERVICE_STOP_PENDING) != SERVICE_STOPPED)
    throw ENet_exe(NetFailure("stopping", Context.NetExitCode));
  CloseHandle(Context.ExecInfo.hProcess);
  Context.ExecInfo.hProcess = nullptr;
  Context.ManualStartWritten = true;  // also when the write reports a failure
  CheckRegistry(WriteStartType(SERVICE_DEMAND_START));
}

void StartMediaServer() {
  if (!RunNetCommand("start UMediaServer", SW_MINIMIZE))
    throw ENet_exe("Failed to start Unreal Media Server");
  // net.exe fails on a service that runs already, and gives up on one that
  // takes long to start.
  if (Context.NetExitCode != 0 && ServiceState(SERVICE_START_PENDING) != SERVICE_RUNNING)
    throw ENet_exe(NetFailure("starting", Context.NetExitCode));
}

void GiveBackStartType() {
  CheckRegistry(WriteStartType(*Context.StartTypeFound));
  FlushKey(Context.ServiceKey);
}

// Started once the stop has settled, when it stopped it, or nobody can tell:
// net.exe refuses to start a server that runs or is paused, and one that
// the stop left paused is as it was found.
void GiveBackRunningServer() {
  if (!Context.ServerWasRunning) return;
  DWORD Now = ServiceState(SERVICE_STOP_PENDING);
  if (Now == SERVICE_STOPPED || Now == 0) StartMediaServer();
}
