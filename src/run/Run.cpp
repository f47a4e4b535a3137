#include "Run.h"

#include <sddl.h>

#include <new>

#include "EventLog.h"
#include "Forms.h"

RunContext Context;

const char StateKeyPath[] = "Software\\Velkamo\\Brisova";

namespace {

// In the global namespace: a run by hand in a user's session and the
// start-up task's run as SYSTEM in session 0 both find it there. SYSTEM and
// the administrators may open it, whichever of them made it.
const char RunLockName[] = "Global\\Velkamo.Brisova.Run";
const char RunLockAccess[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

bool InGuardedBlock = false;

void FirstRunSetup() {
  // Nobody could answer the prompt, or it could not even be shown (no
  // display): stop nothing and wait for no one.
  if (!DesktopVisible() || !ApplicationWindow()) throw Exception("Installation aborted");
  // Nothing changes before the answer. The letter is stored before the server
  // is touched: a run cut short from then on leaves a set-up installation,
  // whose next run (the start-up task at boot) deploys and starts the server.
  Context.Prompted = true;
  PromptForDriveLetter();
  CheckRegistry(RegSetValueExA(Context.StateKey, "RAMDisk", 0, REG_BINARY,
                               reinterpret_cast<const BYTE*>(&Context.DriveChar), 1));
  Context.LetterStored = true;
  FlushKey(Context.StateKey);
  StopMediaServer();
}

void DeployStage() {
  Context.DriveLetter = std::string(1, Context.DriveChar);
  if (!CheckDrive())
    throw Exception(Context.DriveRefused ? DriveNotServedAtBoot : "The drive letter setting in registry is invalid");
  WriteWebConfig();
  StartMediaServer();
  ReportSuccess();
}

// A second run changes nothing: the first one may be between its prompt and
// its give-back, and this one's changes would be undone or kept by mistake.
void RefuseSecondRun(DWORD LockState) {
  if (LockState == ERROR_SUCCESS) return;
  Context.Refused = true;
  if (LockState == ERROR_ALREADY_EXISTS) throw Exception("Brisova is running already; this run changed nothing");
  throw Exception("Cannot tell whether Brisova is running already: " + SysErrorMessage(LockState));
}

void GuardedRun(DWORD LockState) {
  RefuseSecondRun(LockState);
  PrepareNetCommand();
  OpenConfigTemplate();

  Context.KeyDisposition = REG_CREATED_NEW_KEY;
  CheckRegistry(RegCreateKeyExA(HKEY_LOCAL_MACHINE, StateKeyPath, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &Context.StateKey, &Context.KeyDisposition));

  DWORD Size = 1;
  LONG Status = RegQueryValueExA(Context.StateKey, "RAMDisk", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&Context.DriveChar), &Size);
  // Only a missing value asks: a letter that could not be read is no reason
  // to ask again, and a failure of that run to remove the letter there was.
  // A value longer than a letter is a letter refused like any bad one.
  if (Status == ERROR_FILE_NOT_FOUND) {
    FirstRunSetup();
  } else {
    if (Status == ERROR_MORE_DATA) Context.DriveChar = 0;
    else CheckRegistry(Status);
    WaitForDrive();
  }
  DeployStage();
}

// Every handle the run holds, in a fixed order, whatever became of the run.
void CleanUp() {
  if (Context.StateKey) RegCloseKey(Context.StateKey);
  Context.StateKey = nullptr;
  if (Context.ServiceKey) RegCloseKey(Context.ServiceKey);
  Context.ServiceKey = nullptr;
  if (Context.ExecInfo.hProcess) CloseHandle(Context.ExecInfo.hProcess);
  Context.ExecInfo.hProcess = nullptr;
  DeregisterEventSource(Context.EventSource);
  Context.EventSource = nullptr;
  // Let go last: the next run finds everything of this one done.
  if (Context.RunLock) CloseHandle(Context.RunLock);
  Context.RunLock = nullptr;
}

// Whether Windows is older than Vista, as the system says it; a system that
// cannot say is taken for a later one.
bool OlderThanVista() {
  OSVERSIONINFOEXA Vista{};
  Vista.dwOSVersionInfoSize = sizeof Vista;
  Vista.dwMajorVersion = 6;
  ULONGLONG AtLeast = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  return !VerifyVersionInfoA(&Vista, VER_MAJORVERSION, AtLeast) && GetLastError() == ERROR_OLD_WIN_VERSION;
}

// Session 0 holds the services and the tasks that run as SYSTEM at boot.
// From Windows Vista on nobody logs on there, whatever the flags of its
// window station say; before, it was the console's.
bool SessionSeen() {
  DWORD Session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &Session) && (Session != 0 || OlderThanVista());
}

}  // namespace

bool DesktopVisible() {
  if (!Context.VisibleDesktop) {
    USEROBJECTFLAGS Flags{};
    DWORD Needed = 0;
    HWINSTA Station = GetProcessWindowStation();  // the system's handle, not to be closed
    Context.VisibleDesktop = Station &&
                             GetUserObjectInformationA(Station, UOI_FLAGS, &Flags, sizeof Flags, &Needed) &&
                             (Flags.dwFlags & WSF_VISIBLE) != 0 && SessionSeen();
  }
  return *Context.VisibleDesktop;
}

DWORD TakeRunLock() {
  PSECURITY_DESCRIPTOR Access = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(RunLockAccess, SDDL_REVISION_1, &Access, nullptr))
    return GetLastError();
  SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Access, FALSE};
  SetLastError(ERROR_SUCCESS);
  Context.RunLock = CreateMutexA(&Attributes, FALSE, RunLockName);
  DWORD State = GetLastError();
  LocalFree(Access);
  // A lock that exists but may not be opened tells nothing of who holds it.
  if (!Context.RunLock) return State ? State : ERROR_INVALID_HANDLE;
  return State == ERROR_ALREADY_EXISTS ? State : ERROR_SUCCESS;
}

void FlushKey(HKEY Key) { CheckRegistry(RegFlushKey(Key)); }

void RunConfiguration() {
  // A drive without media must not raise a system box that waits for an
  // answer nobody gives at boot.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Before anything changes, even the registration: a second run names the
  // same source, and reports through it.
  DWORD LockState = TakeRunLock();
  if (LockState == ERROR_SUCCESS) InstallEventSource();
  Context.EventSource = RegisterEventSourceA(nullptr, EventSourceName);
  InGuardedBlock = true;
  try {
    GuardedRun(LockState);
  } catch (const Exception& Failure) {
    InGuardedBlock = false;
    ReportFailure(Failure);
  } catch (const std::bad_alloc&) {
    InGuardedBlock = false;
    ReportFailure(EOutOfMemory("Out of memory"));
  }
  InGuardedBlock = false;
  CleanUp();
}

bool ReportGuardedFault(const Exception& Fault) {
  if (!InGuardedBlock) return false;
  InGuardedBlock = false;
  ReportFailure(Fault);
  CleanUp();
  return true;
}
