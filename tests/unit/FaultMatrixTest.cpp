// Every call of a run, failing and crashing in turn. A baseline run records
// its calls; each recorded call is then made to fail with its plausible
// status, and to crash, on a fresh machine, and the outcome is held against
// what a failure at that point of the run must lead to. The cases come from
// the recorded calls, so a call added to the run is covered as it appears.
#include "RunFixture.h"

#include <algorithm>
#include <ostream>

namespace {

using Strings = std::vector<std::string>;
constexpr size_t None = static_cast<size_t>(-1);

struct Baseline {
  const char* Name;
  bool FirstRun;
  void (*Arrange)();
  const char* Class;  // the failure the baseline reports by itself; empty when it succeeds
  const char* Message;
  bool Prompted;
};

void PrintTo(const Baseline& B, std::ostream* Out) { *Out << B.Name; }

// Later runs find the service stopped, as its manual start leaves it at boot,
// unless the baseline says otherwise.
void LaterRun() {
  Sim::SetValue(StateKey, "RAMDisk", REG_BINARY, "R");
  Sim::Windows.ServiceState = SERVICE_STOPPED;
}

const Baseline Baselines[] = {
    {"FirstRun", true, [] {}, "", "", true},
    {"LaterRun", false, LaterRun, "", "", false},
    // Failing baselines add the failure report's calls to the log.
    {"FirstRunFailingStart", true, [] { Sim::Windows.NetExitCodes["start UMediaServer"] = 2; },
     "ENet_exe", "Net.exe return 2 when starting Unreal Media Server", true},
    {"LaterRunFailingStart", false,
     [] {
       LaterRun();
       Sim::Windows.NetExitCodes["start UMediaServer"] = 2;
     },
     "ENet_exe", "Net.exe return 2 when starting Unreal Media Server", false},
    // net.exe fails, and the service control manager finds the step done.
    {"FirstRunAfterAFailedOne", true,
     [] {
       Sim::Windows.ServiceState = SERVICE_STOPPED;
       Sim::Windows.NetExitCodes["stop UMediaServer"] = 2;
     },
     "", "", true},
    {"LaterRunWhileRunning", false,
     [] {
       LaterRun();
       Sim::Windows.ServiceState = SERVICE_RUNNING;
       Sim::Windows.NetExitCodes["start UMediaServer"] = 2;
     },
     "", "", false},
    {"FirstRunWithoutMediaServer", true, [] { Sim::Windows.Registry.erase(Sim::KeyPath(ServiceKey)); },
     "ERegistry", "The system cannot find the file specified", false},
    // net.exe gives up on a service that is still starting, and it starts.
    {"LaterRunWhileStarting", false,
     [] {
       LaterRun();
       Sim::Windows.ServiceState = SERVICE_START_PENDING;
       Sim::Windows.ServiceWaitHint = 2000;
       Sim::Windows.ServiceSettles = {{Sim::Windows.Now + 1000, SERVICE_RUNNING}};
       Sim::Windows.NetExitCodes["start UMediaServer"] = 2;
     },
     "", "", false},
    // Another process holds web.config for a moment, and for longer than the run waits.
    {"LaterRunWhileWebConfigHeld", false,
     [] {
       LaterRun();
       Sim::Windows.HeldUntil["R:\\WEB.CONFIG"] = Sim::Windows.Now + 2 * ReplaceRetryInterval + 50;
     },
     "", "", false},
    {"LaterRunWithWebConfigLocked", false,
     [] {
       LaterRun();
       Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG");
     },
     "EFCreateError", "Cannot create file R:\\web.config", false},
};

// Where the run's parts lie in a recorded call log.
struct Layout {
  size_t Filter = None;    // the fault filter is set: a fault before it ends the process at once
  size_t Guarded = None;   // first call of the guarded block
  size_t StateKey = None;  // creating the state key
  size_t After = None;     // first call after the guarded block: the failure report, or the clean-up
};

Layout LayoutOf(const std::vector<Sim::Call>& Log) {
  Layout L;
  for (size_t I = 0; I < Log.size(); ++I) {
    const Sim::Call& Call = Log[I];
    if (Call.Name == "SetUnhandledExceptionFilter") L.Filter = I;
    if (Call.Name == "RegisterEventSourceA") L.Guarded = I + 1;
    if (Call.Name == "RegCreateKeyExA" && Call.Args.rfind(Sim::KeyPath(StateKey) + " ", 0) == 0)
      L.StateKey = I;
    // The failure report begins by taking the last-error code.
    if (Call.Name == "ReportEventA") L.After = Call.Args.rfind("type=2", 0) == 0 ? I - 1 : I + 1;
  }
  return L;
}

size_t Count(const std::vector<Sim::Call>& Log, size_t End, const std::string& Name) {
  return std::count_if(Log.begin(), Log.begin() + std::min(End, Log.size()),
                       [&](const Sim::Call& Call) { return Call.Name == Name; });
}

// Whether the baseline, asking the service control manager after the launch
// before J, found the service where that launch was to lead it, when it last
// asked. A launch that ends with 0 is not asked about; in these baselines it
// never finds it so.
bool FoundDone(const std::vector<Sim::Call>& Log, size_t J, bool Stopping) {
  bool Done = false;
  for (size_t I = J + 1; I < Log.size() && Log[I].Name != "ShellExecuteExA"; ++I) {
    if (Log[I].Name != "QueryServiceStatus") continue;
    DWORD State = static_cast<DWORD>(std::stoul(Log[I].Args.substr(Log[I].Args.find('=') + 1)));
    Done = State == (Stopping ? SERVICE_STOPPED : SERVICE_RUNNING);
  }
  return Done;
}

// The failure net.exe's exit code makes of a launch, "stop UMediaServer" or
// "start UMediaServer", as the machine was arranged.
std::string NetFailure(const std::string& Parameters) {
  auto Code = Sim::Windows.NetExitCodes.find(Parameters);
  int32_t Signed = Code == Sim::Windows.NetExitCodes.end() ? 0 : static_cast<int32_t>(Code->second);
  return "Net.exe return " + std::to_string(Signed) + " when " +
         (Parameters.rfind("stop ", 0) == 0 ? "stopping" : "starting") + " Unreal Media Server";
}

struct Expectation {
  bool TopLevel = false;  // the fault ends the process through the top-level handler
  bool Unfiltered = false;  // the fault struck before the filter was set: the system ends the process
  std::string Class, Message;  // the failure reported; empty Class for success
  bool Raised = false;         // the failure is raised at the faulty call
  DWORD Disposition = 0;
  bool KeyCreated = false;
  bool KeyKept = false;
  bool EventLost = false;
  bool BoxLost = false;
  int Rejections = 0;  // "Bad drive letter" boxes of the prompt
  bool Prompted = false;
  const void* MayStayOpen = nullptr;  // the handle a failed or crashed close was given
  bool EndedAtFault = false;  // the process ended in the fault's report, without unwinding
};

// What a call failing inside the guarded block leads to: a failure of its
// own, or a consequence the run lives with. False for a call without a rule.
bool GuardedFailure(const std::vector<Sim::Call>& Log, size_t J, bool FirstRun, Expectation& E,
                    void (*RaisedHere)(Expectation&, std::string, std::string)) {
  const std::string& Name = Log[J].Name;
  std::string Launch;
  bool InPrompt = false;  // between the prompt and storing the letter
  for (size_t I = 0; I < J; ++I) {
    if (Log[I].Name == "ShellExecuteExA") Launch = Log[I].Args;
    if (Log[I].Name == "InputQuery") InPrompt = true;
    if (Log[I].Name == "RegSetValueExA" && Log[I].Args.find(" RAMDisk ") != std::string::npos) InPrompt = false;
  }
  if (Name == "ShellExecuteExA") Launch = Log[J].Args;
  bool Stopping = Launch.find(" stop ") != std::string::npos;
  const char* Doing = Stopping ? "stopping" : "starting";

  if (Name == "GetSystemDirectoryA")
    RaisedHere(E, "ENet_exe", "Not enough memory resources are available to process this command");
  else if (Name == "FindResourceA" || Name == "LoadResource" || Name == "SizeofResource" || Name == "LockResource")
    RaisedHere(E, "EResNotFound", "Resource CONFIG 1 not found");
  else if (Name == "RegCreateKeyExA" || Name == "RegSetValueExA")
    RaisedHere(E, "ERegistry", "Access is denied");
  else if (Name == "RegOpenKeyExA")
    RaisedHere(E, "ERegistry", "The system cannot find the file specified");
  else if (Name == "ShellExecuteExA")
    RaisedHere(E, "ENet_exe", Stopping ? "%1 is not a valid Win32 application" : "Failed to start Unreal Media Server");
  else if (Name == "WaitForSingleObject") {
    // net.exe has not ended: its exit code reads 259, and the service is as it found it
    if (!FoundDone(Log, J, Stopping))
      RaisedHere(E, "ENet_exe", std::string("Net.exe return 259 when ") + Doing + " Unreal Media Server");
  } else if (Name == "OpenSCManagerA" || Name == "OpenServiceA" || Name == "QueryServiceStatus")
    RaisedHere(E, "ENet_exe", NetFailure(Launch.substr(Launch.find(' ') + 1)));  // stays what net.exe made it
  else if (Name == "GetProcessWindowStation" || Name == "GetUserObjectInformationA") {
    RaisedHere(E, "Exception", "Installation aborted");  // nobody is taken to be there to see a box
    E.BoxLost = true;
  } else if (Name == "GetExitCodeProcess")
    RaisedHere(E, "ENet_exe", "The handle is invalid");
  else if (Name == "InputQuery")
    RaisedHere(E, "Exception", "Installation aborted");
  else if (Name == "CreateFileA")
    RaisedHere(E, "EFCreateError", "Cannot create file R:\\web.config");
  else if (Name == "WriteFile")
    RaisedHere(E, "EWriteError", "Stream write error");
  else if (Name == "MoveFileExA")
    ;  // refused while held: tried again
  else if (Name == "DeleteFileA")
    ;  // the new file left behind is passed over by the next run
  else if ((Name == "GetLogicalDrives" && Log[J + 1].Name == "GetFileAttributesA") || Name == "GetFileAttributesA")
    ;  // the drive is not ready yet: the run waits and looks again
  else if (Name == "GetLogicalDrives" && !InPrompt)
    RaisedHere(E, "Exception", "The drive letter setting in registry is invalid");
  else if (Name == "GetLogicalDrives")
    ++E.Rejections;  // rejected, and the same letter is accepted when asked again
  else if (Name == "RegQueryValueExA") {
    // Taken as no letter: on a later run, the first-run set-up on the existing
    // key. It stops the service, so a start that fails finds it stopped.
    if (!FirstRun) E.Prompted = true;
    if (!FirstRun && Sim::Windows.NetExitCodes.count("start UMediaServer")) {
      E.Class = "ENet_exe";
      E.Message = NetFailure("start UMediaServer");
    }
  } else if (Name == "ReportEventA")
    E.EventLost = true;  // the success event; its result is not looked at
  else if (Name == "FormatMessageA")
    E.Message.clear();  // the failure goes on without the system's text
  else if (Name != "GetModuleHandleA" && Name != "SetVolumeLabelA" && Name != "CloseHandle" &&
           Name != "CloseServiceHandle" && Name != "GetLastError" && Name != "GetDriveTypeA" &&
           Name != "GetTickCount" && Name != "Sleep" && Name != "GetCurrentProcessId")
    return false;  // the others are ignored: a null module is the program's own, labels and closes are
                   // not checked, a drive of unknown type is no network drive, the rest cannot fail
  return true;
}

// A call without a rule in GuardedFailure is held only to what every run
// keeps: the failure it caused, as observed, is taken as raised at it.
Expectation Expect(const Baseline& B, const std::vector<Sim::Call>& Log, const Layout& L, size_t J, bool Crash,
                   const Sim::Machine& Observed) {
  Expectation E;
  E.Class = B.Class;
  E.Message = B.Message;
  E.Disposition = B.FirstRun ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  E.KeyCreated = B.FirstRun;
  E.Prompted = B.Prompted;
  const Sim::Call& Call = Log[J];
  if (Call.Name == "RegCloseKey" || Call.Name == "CloseHandle" || Call.Name == "CloseServiceHandle" ||
      Call.Name == "DeregisterEventSource")
    E.MayStayOpen = Call.Handle;
  bool Guarded = J >= L.Guarded && J < L.After;

  if (Crash && J <= L.Filter) {
    E.Unfiltered = true;
    return E;
  }
  if (Crash && !Guarded) {
    E.TopLevel = true;
    E.KeyKept = !B.FirstRun || (J > L.StateKey && Count(Log, J, "RegDeleteKeyA") == 0);
    return E;
  }
  // A failure raised at J, replacing whatever the baseline would have reported later.
  auto RaisedHere = [](Expectation& E, std::string Class, std::string Message) {
    E.Class = std::move(Class);
    E.Message = std::move(Message);
    E.Raised = true;
  };
  if (Crash) {
    RaisedHere(E, "EAccessViolation", AccessViolationText());
    E.EndedAtFault = true;
  } else if (!Guarded) {
    // Outside the guarded block every result is ignored.
    if (Call.Name == "RegisterEventSourceA" || (J >= L.After && Call.Name == "ReportEventA")) E.EventLost = true;
    if (Call.Name == "MessageBoxA") E.BoxLost = true;
  } else if (!GuardedFailure(Log, J, B.FirstRun, E, RaisedHere) && Observed.Events.size() == 1) {
    const Strings& Seen = Observed.Events[0].Strings;
    if (Seen.size() == 2 && Seen != Strings{B.Class, B.Message}) RaisedHere(E, Seen[0], Seen[1]);
  }
  if (E.Raised) {
    E.Disposition = J < L.StateKey ? 0 : J == L.StateKey ? REG_CREATED_NEW_KEY : E.Disposition;
    E.KeyCreated = B.FirstRun && J > L.StateKey;
    E.Prompted = Count(Log, J + 1, "InputQuery") > 0;
  }
  bool DeleteFails = !Crash && !Guarded && Call.Name == "RegDeleteKeyA";
  E.KeyKept = !B.FirstRun || E.Class.empty() || (E.KeyCreated && DeleteFails);
  return E;
}

int CloseRank(const Sim::Call& Call) {
  if (Call.Name == "RegCloseKey") return Call.Args == Sim::KeyPath(StateKey) ? 0 : Call.Args == Sim::KeyPath(ServiceKey) ? 1 : 9;
  if (Call.Name == "CloseHandle") return Call.Args == "process" ? 2 : 9;
  if (Call.Name == "DeregisterEventSource") return 3;
  return -1;
}

void CheckStateKey(const Expectation& E) {
  EXPECT_EQ(Sim::KeyExists(StateKey), E.KeyKept);
  const Sim::RegValue* Letter = Sim::FindValue(StateKey, "RAMDisk");
  if (E.KeyKept && E.Class.empty()) {
    EXPECT_NE(Letter, nullptr) << "the letter is stored";
  }
  if (Letter) {
    EXPECT_EQ(*Letter, (Sim::RegValue{REG_BINARY, "R"}));
  }
}

// A fault before the filter is set: the system ends the process with the
// fault's code, and nothing of the run is reported.
void CheckUnfiltered(int ExitCode, size_t J) {
  EXPECT_EQ(static_cast<DWORD>(ExitCode), EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(Sim::Windows.Calls.size(), J + 1) << "the process ends at the fault";
  EXPECT_TRUE(Sim::Windows.Boxes.empty());
  EXPECT_TRUE(Sim::Windows.Events.empty());
}

void CheckTopLevel(const Expectation& E, int ExitCode, size_t J) {
  const Sim::Machine& W = Sim::Windows;
  EXPECT_EQ(ExitCode, 1);
  Strings Rest;  // whether a person sees the box may still have to be asked
  for (size_t I = J + 1; I < W.Calls.size(); ++I)
    if (W.Calls[I].Name != "GetProcessWindowStation" && W.Calls[I].Name != "GetUserObjectInformationA")
      Rest.push_back(W.Calls[I].Name);
  EXPECT_EQ(Rest, (Strings{"GetModuleFileNameA", "MessageBoxA", "ExitProcess"})) << "the process ends at the fault";
  ASSERT_EQ(W.Boxes.size(), 1 + Count(W.Calls, J, "MessageBoxA"));
  const Sim::Box& Box = W.Boxes.back();
  EXPECT_EQ(Box.Caption, "Application Error");
  EXPECT_EQ(Box.Style, MB_OK | MB_ICONERROR | MB_TASKMODAL);
  EXPECT_EQ(Box.Text.rfind("Exception EAccessViolation in module Brisova.exe at ", 0), 0u) << Box.Text;
  EXPECT_NE(Box.Text.find(".\n" + AccessViolationText()), std::string::npos) << Box.Text;
  EXPECT_EQ(W.Events.size(), Count(W.Calls, J, "ReportEventA"));
  CheckStateKey(E);
}

void CheckOutcome(const Expectation& E, int ExitCode) {
  const Sim::Machine& W = Sim::Windows;
  EXPECT_EQ(ExitCode, 0);
  bool Failed = !E.Class.empty();

  if (E.EventLost) {
    EXPECT_TRUE(W.Events.empty());
  } else {
    ASSERT_EQ(W.Events.size(), 1u);
    const Sim::Event& Event = W.Events[0];
    EXPECT_EQ(Event.Type, Failed ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(Event.Category, 1);
    EXPECT_EQ(Event.Id, Failed ? 2u : 1u);
    EXPECT_FALSE(Event.HasUser);
    EXPECT_EQ(Event.Strings, Failed ? (Strings{E.Class, E.Message}) : Strings());
    EXPECT_EQ(Event.Data.size(), Failed ? 4u : 0u);
  }

  Strings Boxes, ExpectedBoxes(E.Rejections, "Bad drive letter or drive doesn't exist");
  if (Failed && (E.Disposition == REG_CREATED_NEW_KEY || E.EventLost) && !E.BoxLost)
    ExpectedBoxes.push_back(E.Class + ": " + E.Message);
  for (const Sim::Box& Box : W.Boxes) {
    Boxes.push_back(Box.Text);
    EXPECT_EQ(Box.Caption, "Brisova");
    EXPECT_EQ(Box.Style, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(Box.HasOwner);
  }
  EXPECT_EQ(Boxes, ExpectedBoxes);
  EXPECT_EQ(!W.Prompts.empty(), E.Prompted);

  bool Rollback = Failed && E.Disposition == REG_CREATED_NEW_KEY && E.KeyCreated;
  EXPECT_EQ(Count(W.Calls, None, "RegDeleteKeyA"), Rollback ? 1u : 0u);
  CheckStateKey(E);

  for (const auto& [Handle, What] : W.OpenHandles) {
    // Handles owned by a routine that the fault never let return: the
    // system closes them as the process ends.
    bool Local = What.rfind("file ", 0) == 0 || What == "scmanager" || What.rfind("service ", 0) == 0;
    if (E.EndedAtFault && Local) continue;
    EXPECT_EQ(Handle, E.MayStayOpen) << "left open: " << What;
  }
  EXPECT_EQ(W.Misuses, Strings{});

  // After the event, the clean-up: state key, service key, process, event source.
  size_t Report = None;
  for (size_t I = 0; I < W.Calls.size(); ++I)
    if (W.Calls[I].Name == "ReportEventA") Report = I;
  ASSERT_NE(Report, None);
  int Rank = 0;
  for (size_t I = Report + 1; I < W.Calls.size(); ++I) {
    int This = CloseRank(W.Calls[I]);
    if (This < 0) continue;
    EXPECT_GE(This, Rank) << "closed out of order: " << W.Calls[I].Name << " " << W.Calls[I].Args;
    Rank = std::max(Rank, This);
  }
  // A fault in the guarded block ends the process once its report is done.
  Strings Last;
  for (const Sim::Call& Call : W.Calls)
    if (Call.Name == "DeregisterEventSource" || Call.Name == "ExitProcess") Last.push_back(Call.Name);
  EXPECT_EQ(Last.back(), W.Calls.back().Name);
  EXPECT_EQ(Last.front(), "DeregisterEventSource");
}

class FaultMatrix : public RunTest, public testing::WithParamInterface<Baseline> {
protected:
  static int RunOn(const Baseline& B) {
    NewMachine();
    B.Arrange();
    Answer({"R", "R"});  // the second answer serves a prompt that asks again
    return Run();
  }
};

TEST_P(FaultMatrix, EveryCallFailingOrCrashing) {
  const Baseline& B = GetParam();
  int ExitCode = RunOn(B);
  const std::vector<Sim::Call> Log = Sim::Windows.Calls;
  const Layout L = LayoutOf(Log);
  ASSERT_NE(L.Filter, None);
  ASSERT_NE(L.Guarded, None);
  ASSERT_NE(L.StateKey, None);
  ASSERT_NE(L.After, None);
  if (*B.Class) {
    ASSERT_EQ(Log[L.After].Name, "GetLastError");
  }
  {
    SCOPED_TRACE("the baseline itself");
    Expectation E;
    E.Class = B.Class;
    E.Message = B.Message;
    E.Disposition = B.FirstRun ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    E.KeyCreated = B.FirstRun;
    E.KeyKept = !B.FirstRun || !*B.Class;
    E.Prompted = B.Prompted;
    CheckOutcome(E, ExitCode);
  }

  for (size_t J = 0; J < Log.size(); ++J) {
    for (bool Crash : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(J) + " " + Log[J].Name + " " + Log[J].Args +
                   (Crash ? ": crashes" : ": fails"));
      Sim::Fault Fault;
      Fault.Index = J;
      Fault.Crash = Crash;
      NewMachine();
      B.Arrange();
      Answer({"R", "R"});
      Sim::Windows.Faults.push_back(Fault);
      ExitCode = Run();
      ASSERT_GT(Sim::Windows.Calls.size(), J);
      ASSERT_EQ(Sim::Windows.Calls[J].Name, Log[J].Name) << "the run repeats itself up to the fault";
      Expectation E = Expect(B, Log, L, J, Crash, Sim::Windows);
      if (E.Unfiltered)
        CheckUnfiltered(ExitCode, J);
      else if (E.TopLevel)
        CheckTopLevel(E, ExitCode, J);
      else
        CheckOutcome(E, ExitCode);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultMatrix, testing::ValuesIn(Baselines),
                         [](const testing::TestParamInfo<Baseline>& Info) { return Info.param.Name; });

// Calls that report success yet deliver less than asked.
TEST_F(RunTest, CallsSucceedingWronglyFailTheRun) {
  struct Case {
    const char* Name;
    bool FirstRun;
    const char* Call;
    const char* Class;
    const char* Message;
  };
  const Case Cases[] = {
      {"short write", false, "WriteFile", "EWriteError", "Stream write error"},
      {"stop launched without a process handle", true, "ShellExecuteExA", "ENet_exe", "The handle is invalid"},
      {"start launched without a process handle", false, "ShellExecuteExA", "ENet_exe", "The handle is invalid"},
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
    EXPECT_EQ(Sim::Windows.Launches.size(), std::string(C.Call) == "WriteFile" ? 0u : 1u)
        << "nothing is launched after the failure";
    if (!C.FirstRun) {
      EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
    }
  }
}

}  // namespace
