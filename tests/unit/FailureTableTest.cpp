// Every failure a run can report: its class, its message, the box, what is
// rolled back, what is launched and the media server afterwards.
#include "RunFixture.h"

namespace {

const std::string Stop = "stop UMediaServer";
const std::string Start = "start UMediaServer";

// A first run that fails after it stopped the media server gives it back as
// it found it: its start type, and running when the stop had stopped it
// running. A failure before the stop, and every later run, leave it alone.
// The machine's media server runs and starts automatically (Start 2).
struct FailureCase {
  const char* Name;
  bool FirstRun;  // no letter stored, nothing set up yet
  void (*Arrange)();
  const char* Class;
  const char* Message;
  bool Box;
  bool KeyKept;
  DWORD StartAfter;  // the service's Start value afterwards; 0 without a service key
  DWORD StateAfter;
  Strings Launched;  // net.exe's parameters, in order
  Strings GiveBackFailure = {};
};

// An allocation made for the call fails: a failure like any other, with the
// platform's own class and text, not the top-level handler's box.
void OutOfMemoryAt(const char* Call) {
  Sim::Fault Fault;
  Fault.Name = Call;
  Fault.OutOfMemory = true;
  Sim::Windows.Faults.push_back(Fault);
}

void Cancel() { Sim::Windows.Answers = {std::nullopt}; }

const std::string Restoring = GiveBackFailurePrefix;

const FailureCase Cases[] = {
    // Nothing stopped yet: nothing to give back.
    {"state key refused", true, [] { Sim::Windows.RegistryReadOnly = true; },
     "ERegistry", "Access is denied", true, false, 2, SERVICE_RUNNING, {}},
    {"template missing", true, [] { Sim::Windows.ConfigResource.reset(); },
     "EResNotFound", "Resource CONFIG 1 not found", false, false, 2, SERVICE_RUNNING, {}},
    {"service key missing", true, [] { Sim::Windows.Registry.erase(Sim::KeyPath(ServiceKey)); },
     "ERegistry", "The system cannot find the file specified", true, false, 0, SERVICE_RUNNING, {}},
    {"start type unreadable", true, [] { FailNth("RegQueryValueExA", 2, ERROR_MORE_DATA); },
     "ERegistry", "More data is available", true, false, 2, SERVICE_RUNNING, {}},
    {"net.exe missing on stop", true, [] { Sim::Windows.NetExePresent = false; },
     "ENet_exe", "The system cannot find the file specified", true, false, 2, SERVICE_RUNNING, {Stop}},
    {"stop ends with 2", true, [] { Sim::Windows.NetExitCodes["stop UMediaServer"] = 2; },
     "ENet_exe", "Net.exe return 2 when stopping Unreal Media Server", true, false, 2, SERVICE_RUNNING, {Stop}},
    {"out of memory, service key open", true, [] { OutOfMemoryAt("ShellExecuteExA"); },
     "EOutOfMemory", "Out of memory", true, false, 2, SERVICE_RUNNING, {}},
    // Stopped: given back.
    {"manual start refused", true, [] { FailNth("RegSetValueExA", 3, ERROR_ACCESS_DENIED); },
     "ERegistry", "Access is denied", true, false, 2, SERVICE_RUNNING, {Stop, Start}},
    {"prompt cancelled", true, Cancel, "Exception", "Installation aborted", true, false, 2, SERVICE_RUNNING, {Stop, Start}},
    {"prompt cancelled, found on manual start", true,
     [] {
       Cancel();
       Sim::SetValue(ServiceKey, "Start", REG_DWORD, std::string("\3\0\0\0", 4));
     },
     "Exception", "Installation aborted", true, false, 3, SERVICE_RUNNING, {Stop, Start}},
    {"prompt cancelled, found stopped", true,
     [] {
       Cancel();
       Sim::Windows.ServiceState = SERVICE_STOPPED;
       Sim::Windows.NetExitCodes["stop UMediaServer"] = 2;  // "The service is not started"
     },
     "Exception", "Installation aborted", true, false, 2, SERVICE_STOPPED, {Stop}},
    {"letter refused", true, [] { FailNth("RegSetValueExA", 4, ERROR_ACCESS_DENIED); },
     "ERegistry", "Access is denied", true, false, 2, SERVICE_RUNNING, {Stop, Start}},
    {"web.config locked on a first run", true, [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
     "EFCreateError", "Cannot create file R:\\web.config", true, false, 2, SERVICE_RUNNING, {Stop, Start}},
    {"start not launched after the letter was stored", true,
     [] { FailNth("ShellExecuteExA", 2, ERROR_BAD_EXE_FORMAT); },
     "ENet_exe", "Failed to start Unreal Media Server", true, false, 2, SERVICE_RUNNING, {Stop, Start}},
    // Giving back fails in turn: reported after the run's own failure.
    {"start fails after the letter was stored, and again given back", true,
     [] { Sim::Windows.NetExitCodes["start UMediaServer"] = 1; },
     "ENet_exe", "Net.exe return 1 when starting Unreal Media Server", true, false, 2, SERVICE_STOPPED, {Stop, Start, Start},
     {"ENet_exe", Restoring + "Net.exe return 1 when starting Unreal Media Server"}},
    {"prompt cancelled, start type not given back", true,
     [] {
       Cancel();
       FailNth("RegSetValueExA", 4, ERROR_ACCESS_DENIED);
     },
     "Exception", "Installation aborted", true, false, 3, SERVICE_RUNNING, {Stop, Start},
     {"ERegistry", Restoring + "Access is denied"}},
    {"prompt cancelled on a key without a letter, server not started again", true,
     [] {
       Cancel();
       Sim::SetValue(StateKey, "RAMDisk", REG_BINARY, "RR");
       Sim::Windows.NetExitCodes["start UMediaServer"] = 2;
     },
     "Exception", "Installation aborted", false, true, 2, SERVICE_STOPPED, {Stop, Start},
     {"ENet_exe", Restoring + "Net.exe return 2 when starting Unreal Media Server"}},
    // Later runs stop nothing.
    {"net.exe missing on start", false, [] { Sim::Windows.NetExePresent = false; },
     "ENet_exe", "Failed to start Unreal Media Server", false, true, 2, SERVICE_RUNNING, {Start}},
    {"start ends with -1", false,
     [] {
       Sim::Windows.ServiceState = SERVICE_STOPPED;  // as a manual start leaves it at boot
       Sim::Windows.NetExitCodes["start UMediaServer"] = 0xFFFFFFFF;
     },
     "ENet_exe", "Net.exe return -1 when starting Unreal Media Server", false, true, 2, SERVICE_STOPPED, {Start}},
    {"web.config locked", false, [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
     "EFCreateError", "Cannot create file R:\\web.config", false, true, 2, SERVICE_RUNNING, {}},
    {"short write", false, [] { FailNth("WriteFile", 1, ERROR_DISK_FULL); },
     "EWriteError", "Stream write error", false, true, 2, SERVICE_RUNNING, {}},
    {"out of memory writing web.config", false, [] { OutOfMemoryAt("CreateFileA"); },
     "EOutOfMemory", "Out of memory", false, true, 2, SERVICE_RUNNING, {}},
};

TEST_F(RunTest, EachFailureIsReportedAndRolledBackAsItsKindRequires) {
  for (const FailureCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    if (C.FirstRun) {
      Answer({"R"});
    } else {
      StoreLetter("R");
    }
    C.Arrange();
    EXPECT_EQ(Run(), 0);
    EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {C.Class, C.Message}, C.Box, C.KeyKept, C.GiveBackFailure});
    if (!C.FirstRun) {
      EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
    }
    const Sim::RegValue* Start = Sim::FindValue(ServiceKey, "Start");
    EXPECT_EQ(Start ? Start->Data : "", C.StartAfter ? std::string(reinterpret_cast<const char*>(&C.StartAfter), 4) : "");
    if (Start) {
      EXPECT_EQ(Start->Type, REG_DWORD);
    }
    EXPECT_EQ(Sim::Windows.ServiceState, C.StateAfter);
    EXPECT_EQ(LaunchedParameters(), C.Launched);
  }
}

TEST_F(RunTest, FailureEventCarriesTheLastErrorAsFourBytes) {
  Answer({"R"});
  Sim::Windows.NetExePresent = false;
  Run();
  ASSERT_EQ(Sim::Windows.Events.size(), 1u);
  EXPECT_EQ(Sim::Windows.Events[0].Data, std::string("\2\0\0\0", 4));
}

TEST_F(RunTest, ServiceIsNotTouchedWhenItsKeyIsMissing) {
  Answer({"R"});
  Sim::Windows.Registry.erase(Sim::KeyPath(ServiceKey));
  Run();
  EXPECT_EQ(LaunchedParameters(), Strings{});
  EXPECT_FALSE(Sim::KeyExists(ServiceKey));
}

TEST_F(RunTest, LockedWebConfigLeavesTheServiceUnstarted) {
  StoreLetter("R");
  Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG");
  Run();
  EXPECT_EQ(LaunchedParameters(), Strings{});
}

TEST_F(RunTest, RefusedStateKeyKeepsAnExistingStoredLetter) {
  StoreLetter("R");
  FailNth("RegCreateKeyExA", 2, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Run(), 0);
  EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE,
                  {"ERegistry", "Not enough memory resources are available to process this command"},
                  true, true});
  EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
}

// Calls that report success yet deliver less than asked.
TEST_F(RunTest, CallsSucceedingWronglyFailTheRun) {
  struct Case {
    const char* Name;
    bool FirstRun;
    const char* Call;
    const char* Class;
    const char* Message;
    Strings Launched;
  };
  const Case Cases[] = {
      {"short write", false, "WriteFile", "EWriteError", "Stream write error", {}},
      {"stop launched without a process handle", true, "ShellExecuteExA", "ENet_exe", "The handle is invalid",
       {"stop UMediaServer"}},
      {"start launched without a process handle", false, "ShellExecuteExA", "ENet_exe", "The handle is invalid",
       {"start UMediaServer"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    if (C.FirstRun)
      Answer({"R"});
    else
      StoreLetter("R");
    Sim::Fault Fault;
    Fault.Name = C.Call;
    Fault.Wrong = true;
    Sim::Windows.Faults.push_back(Fault);
    EXPECT_EQ(Run(), 0);
    EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {C.Class, C.Message}, C.FirstRun, !C.FirstRun});
    EXPECT_TRUE(Sim::Windows.Prompts.empty());
    EXPECT_EQ(LaunchedParameters(), C.Launched) << "nothing is launched after the failure";
    if (!C.FirstRun) {
      EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
    }
  }
}

}  // namespace
