// Every failure a run can report: its class, its message, the box and what
// is rolled back; and how KeyDisposition and a lost event decide the box.
#include "RunFixture.h"

namespace {

using Strings = std::vector<std::string>;
const std::string Stop = "stop UMediaServer";
const std::string Start = "start UMediaServer";

struct FailureCase {
  const char* Name;
  bool FirstRun;  // no letter stored, nothing set up yet
  void (*Arrange)();
  const char* Class;
  const char* Message;
  bool Box;
  bool KeyKept;
  Strings Launched;  // net.exe's parameters, in order
};

void FailNth(const char* Call, int Occurrence, DWORD Code) {
  Sim::Windows.Faults.push_back({std::nullopt, Call, Occurrence, Code, false});
}

// An allocation made for the call fails: a failure like any other, with the
// platform's own class and text, not the top-level handler's box.
void OutOfMemoryAt(const char* Call) {
  Sim::Fault Fault;
  Fault.Name = Call;
  Fault.OutOfMemory = true;
  Sim::Windows.Faults.push_back(Fault);
}

const FailureCase Cases[] = {
    {"state key refused", true, [] { Sim::Windows.RegistryReadOnly = true; },
     "ERegistry", "Access is denied", true, false, {}},
    {"template missing", true, [] { Sim::Windows.ConfigResource.reset(); },
     "EResNotFound", "Resource CONFIG 1 not found", false, false, {}},
    {"service key missing", true, [] { Sim::Windows.Registry.erase(Sim::KeyPath(ServiceKey)); },
     "ERegistry", "The system cannot find the file specified", true, false, {}},
    {"net.exe missing on stop", true, [] { Sim::Windows.NetExePresent = false; },
     "ENet_exe", "The system cannot find the file specified", true, false, {Stop}},
    {"stop ends with 2", true, [] { Sim::Windows.NetExitCodes["stop UMediaServer"] = 2; },
     "ENet_exe", "Net.exe return 2 when stopping Unreal Media Server", true, false, {Stop}},
    {"Start refused", true, [] { FailNth("RegSetValueExA", 3, ERROR_ACCESS_DENIED); },
     "ERegistry", "Access is denied", true, false, {Stop}},
    {"prompt cancelled", true, [] { Sim::Windows.Answers = {std::nullopt}; },
     "Exception", "Installation aborted", true, false, {Stop}},
    {"letter refused", true, [] { FailNth("RegSetValueExA", 4, ERROR_ACCESS_DENIED); },
     "ERegistry", "Access is denied", true, false, {Stop}},
    {"start fails after the letter was stored", true,
     [] { Sim::Windows.NetExitCodes["start UMediaServer"] = 1; },
     "ENet_exe", "Net.exe return 1 when starting Unreal Media Server", true, false, {Stop, Start}},
    {"net.exe missing on start", false, [] { Sim::Windows.NetExePresent = false; },
     "ENet_exe", "Failed to start Unreal Media Server", false, true, {Start}},
    {"start ends with -1", false,
     [] {
       Sim::Windows.ServiceState = SERVICE_STOPPED;  // as a manual start leaves it at boot
       Sim::Windows.NetExitCodes["start UMediaServer"] = 0xFFFFFFFF;
     },
     "ENet_exe", "Net.exe return -1 when starting Unreal Media Server", false, true, {Start}},
    {"web.config locked", false, [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
     "EFCreateError", "Cannot create file R:\\web.config", false, true, {}},
    {"short write", false, [] { FailNth("WriteFile", 1, ERROR_DISK_FULL); },
     "EWriteError", "Stream write error", false, true, {}},
    {"out of memory, service key open", true, [] { OutOfMemoryAt("ShellExecuteExA"); },
     "EOutOfMemory", "Out of memory", true, false, {}},
    {"out of memory writing web.config", false, [] { OutOfMemoryAt("CreateFileA"); },
     "EOutOfMemory", "Out of memory", false, true, {}},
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
    EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {C.Class, C.Message}, C.Box, C.KeyKept});
    EXPECT_EQ(LaunchedParameters(), C.Launched);
    if (C.KeyKept) {
      EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
    }
  }
}

TEST_F(RunTest, FailureEventCarriesTheLastErrorAsFourBytes) {
  Answer({"R"});
  Sim::Windows.NetExePresent = false;
  Run();
  ASSERT_EQ(Sim::Windows.Events.size(), 1u);
  EXPECT_EQ(Sim::Windows.Events[0].Data, std::string("\2\0\0\0", 4));
}

TEST_F(RunTest, NothingDoneBeforeAFailureIsUndoneButTheNewKey) {
  Answer({"R"});
  Sim::Windows.NetExitCodes["start UMediaServer"] = 2;
  Run();
  EXPECT_FALSE(Sim::KeyExists(StateKey));
  EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string("\3\0\0\0", 4));
  EXPECT_EQ(Sim::Windows.Files["R:\\WEB.CONFIG"], ConfigBytes);
  EXPECT_EQ(Sim::Windows.Labels['R'], "HLSDrive");
  EXPECT_TRUE(Sim::KeyExists(RegistrationKey));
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

// The box follows KeyDisposition, and any lost event brings it up.
TEST_F(RunTest, BoxFollowsKeyDispositionAndLostEvents) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    DWORD Disposition;
  };
  const Case Cases[] = {
      {"before the state key", [] { Sim::Windows.ConfigResource.reset(); }, 0},
      {"key created by this run", [] { Sim::Windows.Answers.push_back(std::nullopt); }, 1},
      {"key existed", [] { StoreLetter("Q"); }, 2},
  };
  for (const Case& C : Cases) {
    for (bool EventLost : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (EventLost ? ", event lost" : ""));
      NewMachine();
      C.Arrange();
      if (EventLost) FailNth("ReportEventA", 1, ERROR_INVALID_HANDLE);
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Context.KeyDisposition, C.Disposition);
      EXPECT_EQ(Sim::Windows.Boxes.size(), (EventLost || C.Disposition == 1) ? 1u : 0u);
      EXPECT_EQ(Sim::KeyExists(StateKey), C.Disposition == 2);
      EXPECT_TRUE(Sim::Windows.OpenHandles.empty());
    }
  }
}

TEST_F(RunTest, UnopenedEventSourceShowsEveryFailureEvenOnLaterRuns) {
  StoreLetter("Q");
  FailNth("RegisterEventSourceA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Sim::Windows.Events.empty());
  ASSERT_EQ(Sim::Windows.Boxes.size(), 1u);
  EXPECT_EQ(Sim::Windows.Boxes[0].Text, "Exception: The drive letter setting in registry is invalid");
  EXPECT_TRUE(Sim::KeyExists(StateKey));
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
