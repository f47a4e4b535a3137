// Every failure a run can report: its class, its message, the box and what
// is rolled back; and how KeyDisposition and a lost event decide the box.
#include "RunFixture.h"

namespace {

using Strings = std::vector<std::string>;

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
  Strings GiveBackFailure = {};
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

void Cancel() { Sim::Windows.Answers = {std::nullopt}; }

const std::string Restoring = GiveBackFailurePrefix;

const FailureCase Cases[] = {
    // Nothing stopped yet: nothing to give back.
    {"state key refused", true, [] { Sim::Windows.RegistryReadOnly = true; },
     "ERegistry", "Access is denied", true, false, 2, SERVICE_RUNNING},
    {"template missing", true, [] { Sim::Windows.ConfigResource.reset(); },
     "EResNotFound", "Resource CONFIG 1 not found", false, false, 2, SERVICE_RUNNING},
    {"service key missing", true, [] { Sim::Windows.Registry.erase(Sim::KeyPath(ServiceKey)); },
     "ERegistry", "The system cannot find the file specified", true, false, 0, SERVICE_RUNNING},
    {"start type unreadable", true, [] { FailNth("RegQueryValueExA", 2, ERROR_MORE_DATA); },
     "ERegistry", "More data is available", true, false, 2, SERVICE_RUNNING},
    {"net.exe missing on stop", true, [] { Sim::Windows.NetExePresent = false; },
     "ENet_exe", "The system cannot find the file specified", true, false, 2, SERVICE_RUNNING},
    {"stop ends with 2", true, [] { Sim::Windows.NetExitCodes["stop UMediaServer"] = 2; },
     "ENet_exe", "Net.exe return 2 when stopping Unreal Media Server", true, false, 2, SERVICE_RUNNING},
    {"out of memory, service key open", true, [] { OutOfMemoryAt("ShellExecuteExA"); },
     "EOutOfMemory", "Out of memory", true, false, 2, SERVICE_RUNNING},
    // Stopped: given back.
    {"manual start refused", true, [] { FailNth("RegSetValueExA", 3, ERROR_ACCESS_DENIED); },
     "ERegistry", "Access is denied", true, false, 2, SERVICE_RUNNING},
    {"prompt cancelled", true, Cancel, "Exception", "Installation aborted", true, false, 2, SERVICE_RUNNING},
    {"prompt cancelled, found on manual start", true,
     [] {
       Cancel();
       Sim::SetValue(ServiceKey, "Start", REG_DWORD, std::string("\3\0\0\0", 4));
     },
     "Exception", "Installation aborted", true, false, 3, SERVICE_RUNNING},
    {"prompt cancelled, found stopped", true,
     [] {
       Cancel();
       Sim::Windows.ServiceState = SERVICE_STOPPED;
       Sim::Windows.NetExitCodes["stop UMediaServer"] = 2;  // "The service is not started"
     },
     "Exception", "Installation aborted", true, false, 2, SERVICE_STOPPED},
    {"letter refused", true, [] { FailNth("RegSetValueExA", 4, ERROR_ACCESS_DENIED); },
     "ERegistry", "Access is denied", true, false, 2, SERVICE_RUNNING},
    {"web.config locked on a first run", true, [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
     "EFCreateError", "Cannot create file R:\\web.config", true, false, 2, SERVICE_RUNNING},
    {"start not launched after the letter was stored", true,
     [] { FailNth("ShellExecuteExA", 2, ERROR_BAD_EXE_FORMAT); },
     "ENet_exe", "Failed to start Unreal Media Server", true, false, 2, SERVICE_RUNNING},
    // Giving back fails in turn: reported after the run's own failure.
    {"start fails after the letter was stored, and again given back", true,
     [] { Sim::Windows.NetExitCodes["start UMediaServer"] = 1; },
     "ENet_exe", "Net.exe return 1 when starting Unreal Media Server", true, false, 2, SERVICE_STOPPED,
     {"ENet_exe", Restoring + "Net.exe return 1 when starting Unreal Media Server"}},
    {"prompt cancelled, start type not given back", true,
     [] {
       Cancel();
       FailNth("RegSetValueExA", 4, ERROR_ACCESS_DENIED);
     },
     "Exception", "Installation aborted", true, false, 3, SERVICE_RUNNING,
     {"ERegistry", Restoring + "Access is denied"}},
    {"prompt cancelled on a key without a letter, server not started again", true,
     [] {
       Cancel();
       Sim::SetValue(StateKey, "RAMDisk", REG_BINARY, "RR");
       Sim::Windows.NetExitCodes["start UMediaServer"] = 2;
     },
     "Exception", "Installation aborted", false, true, 2, SERVICE_STOPPED,
     {"ENet_exe", Restoring + "Net.exe return 2 when starting Unreal Media Server"}},
    // Later runs stop nothing.
    {"net.exe missing on start", false, [] { Sim::Windows.NetExePresent = false; },
     "ENet_exe", "Failed to start Unreal Media Server", false, true, 2, SERVICE_RUNNING},
    {"start ends with -1", false,
     [] {
       Sim::Windows.ServiceState = SERVICE_STOPPED;  // as a manual start leaves it at boot
       Sim::Windows.NetExitCodes["start UMediaServer"] = 0xFFFFFFFF;
     },
     "ENet_exe", "Net.exe return -1 when starting Unreal Media Server", false, true, 2, SERVICE_STOPPED},
    {"web.config locked", false, [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
     "EFCreateError", "Cannot create file R:\\web.config", false, true, 2, SERVICE_RUNNING},
    {"short write", false, [] { FailNth("WriteFile", 1, ERROR_DISK_FULL); },
     "EWriteError", "Stream write error", false, true, 2, SERVICE_RUNNING},
    {"out of memory writing web.config", false, [] { OutOfMemoryAt("CreateFileA"); },
     "EOutOfMemory", "Out of memory", false, true, 2, SERVICE_RUNNING},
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
  }
}

TEST_F(RunTest, FailureEventCarriesTheLastErrorAsFourBytes) {
  Answer({"R"});
  Sim::Windows.NetExePresent = false;
  Run();
  ASSERT_EQ(Sim::Windows.Events.size(), 1u);
  EXPECT_EQ(Sim::Windows.Events[0].Data, std::string("\2\0\0\0", 4));
}

// Of a failed first run, only the new key and the media server are undone:
// the label, web.config and the event source's registration stay.
TEST_F(RunTest, FailedFirstRunUndoesOnlyTheNewKeyAndTheMediaServer) {
  Answer({"R"});
  FailNth("ShellExecuteExA", 2, ERROR_BAD_EXE_FORMAT);  // the run's start; its give-back starts
  Run();
  EXPECT_FALSE(Sim::KeyExists(StateKey));
  EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string("\2\0\0\0", 4));
  EXPECT_EQ(Sim::Windows.ServiceState, SERVICE_RUNNING);
  EXPECT_EQ(Sim::Windows.Files["R:\\WEB.CONFIG"], ConfigBytes);
  EXPECT_EQ(Sim::Windows.Labels['R'], "HLSDrive");
  EXPECT_TRUE(Sim::KeyExists(RegistrationKey));
}

// The media server comes back before the box waits for a click, started as
// the run starts it, and only once; then the new key goes.
TEST_F(RunTest, MediaServerIsGivenBackBeforeTheBoxAndTheKeyRemoval) {
  Answer({nullptr});
  Run();
  Strings Steps;
  for (const Sim::Call& Call : Sim::Windows.Calls) {
    if (Call.Name == "ReportEventA" || Call.Name == "MessageBoxA" || Call.Name == "RegDeleteKeyA" ||
        Call.Name == "ShellExecuteExA" || (Call.Name == "RegSetValueExA" && Call.Args.find(" Start ") != std::string::npos))
      Steps.push_back(Call.Name + " " + Call.Args);
  }
  std::string ServiceKeyPath = Sim::KeyPath(ServiceKey);
  EXPECT_EQ(Steps, (Strings{"ShellExecuteExA " + NetExe + " stop UMediaServer",
                            "RegSetValueExA " + ServiceKeyPath + " Start type=4 size=4", "ReportEventA type=2 id=2",
                            "RegSetValueExA " + ServiceKeyPath + " Start type=4 size=4",
                            "ShellExecuteExA " + NetExe + " start UMediaServer", "MessageBoxA Exception: Installation aborted",
                            "RegDeleteKeyA HKLM\\SOFTWARE\\VELKAMO\\BRISOVA"}));
  ASSERT_EQ(Sim::Windows.Launches.size(), 2u);
  EXPECT_EQ(Sim::Windows.Launches[1].Show, SW_MINIMIZE);
}

TEST_F(RunTest, ServiceIsNotTouchedWhenItsKeyIsMissing) {
  Answer({"R"});
  Sim::Windows.Registry.erase(Sim::KeyPath(ServiceKey));
  Run();
  EXPECT_TRUE(Sim::Windows.Launches.empty());
  EXPECT_FALSE(Sim::KeyExists(ServiceKey));
}

TEST_F(RunTest, LockedWebConfigLeavesTheServiceUnstarted) {
  StoreLetter("R");
  Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG");
  Run();
  EXPECT_TRUE(Sim::Windows.Launches.empty());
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

}  // namespace
