#include "Run.h"

#include <new>

#include "EventLog.h"
#include "Forms.h"

RunContext Context;

const char StateKeyPath[] = "Software\\Velkamo\\Brisova";

namespace {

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
  StopMediaServer();
}

void DeployStage() {
  Context.DriveLetter = std::string(1, Context.DriveChar);
  if (!CheckDrive()) throw Exception("The drive letter setting in registry is invalid");
  WriteWebConfig();
  StartMediaServer();
  ReportSuccess();
}

void GuardedRun() {
  PrepareNetCommand();
  OpenConfigTemplate();

  Context.KeyDisposition = REG_CREATED_NEW_KEY;
  CheckRegistry(RegCreateKeyExA(HKEY_LOCAL_MACHINE, StateKeyPath, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &Context.StateKey, &Context.KeyDisposition));

  DWORD Size = 1;
  bool LetterFound = RegQueryValueExA(Context.StateKey, "RAMDisk", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&Context.DriveChar),
                                      &Size) == ERROR_SUCCESS;
  if (LetterFound)
    WaitForDrive();
  else
    FirstRunSetup();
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

std::string SystemDirectory() {
  char Directory[MAX_PATH + 1] = {};
  UINT Length = GetSystemDirectoryA(Directory, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) return "";
  return std::string(Directory, Length);
}

void RunConfiguration() {
  // A drive without media must not raise a system box that waits for an
  // answer nobody gives at boot.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  InstallEventSource();
  Context.EventSource = RegisterEventSourceA(nullptr, EventSourceName);
  InGuardedBlock = true;
  try {
    GuardedRun();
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
