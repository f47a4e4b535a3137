// net.exe's exit code decides a step, except that a failing net.exe is
// checked against the service control manager: a service already where the
// step leads it (stopped after "stop", running after "start") makes the step
// done, as after a failed first run or with a service that someone set back
// to automatic start; a service still on its way there is waited for.
#include "RunFixture.h"

#include <set>

namespace {

using Strings = std::vector<std::string>;

// The service control manager's calls, with their arguments.
Strings ServiceQueries() {
  static const std::set<std::string> Names = {"OpenSCManagerA", "OpenServiceA", "QueryServiceStatus",
                                              "CloseServiceHandle"};
  Strings Calls;
  for (const Sim::Call& Call : Sim::Windows.Calls)
    if (Names.count(Call.Name)) Calls.push_back(Call.Name + " " + Call.Args);
  return Calls;
}

class ServiceState : public RunTest {
protected:
  // The stop runs on a first run, the start on a later one.
  static void Arrange(bool Stop, DWORD ExitCode, DWORD State) {
    NewMachine();
    if (Stop) {
      Answer({"R"});
    } else {
      StoreLetter("R");
    }
    Sim::Windows.ServiceState = State;
    Sim::Windows.NetExitCodes[Stop ? "stop UMediaServer" : "start UMediaServer"] = ExitCode;
  }
};

TEST_F(ServiceState, FailingNetExeCountsOnlyWhenTheServiceIsNotWhereTheStepLeads) {
  struct Case {
    bool Stop;
    DWORD ExitCode;
    DWORD State;  // before net.exe, which leaves it as it is when it fails
    bool Done;
  };
  const Case Cases[] = {
      {true, 2, SERVICE_STOPPED, true},         {true, 2, SERVICE_RUNNING, false},
      {true, 2, SERVICE_STOP_PENDING, false},   {true, 2, SERVICE_START_PENDING, false},
      {true, 1, SERVICE_PAUSED, false},         {true, 0, SERVICE_RUNNING, true},
      {false, 2, SERVICE_RUNNING, true},        {false, 2, SERVICE_START_PENDING, false},
      {false, 2, SERVICE_STOPPED, false},       {false, 2, SERVICE_STOP_PENDING, false},
      {false, 1, SERVICE_CONTINUE_PENDING, false}, {false, 0, SERVICE_STOPPED, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Stop ? "stop" : "start") + " ends with " + std::to_string(C.ExitCode) +
                 ", service in state " + std::to_string(C.State));
    Arrange(C.Stop, C.ExitCode, C.State);
    EXPECT_EQ(Run(), 0);

    if (C.Done) {
      EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
      EXPECT_EQ(Sim::Windows.Launches.size(), C.Stop ? 2u : 1u) << "the run goes on";
    } else {
      std::string Message = "Net.exe return " + std::to_string(C.ExitCode) + " when " +
                            (C.Stop ? "stopping" : "starting") + " Unreal Media Server";
      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"ENet_exe", Message}, C.Stop, !C.Stop});
    }
    // Asked only about a failing net.exe, and asked for no more than the state.
    Strings Expected;
    if (C.ExitCode != 0)
      Expected = {"OpenSCManagerA local active access=0x1", "OpenServiceA UMediaServer access=0x4",
                  "QueryServiceStatus state=" + std::to_string(C.State), "CloseServiceHandle service",
                  "CloseServiceHandle scmanager"};
    EXPECT_EQ(ServiceQueries(), Expected);
    if (C.Stop) {
      EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string(C.Done ? "\3\0\0\0" : "\2\0\0\0", 4));
      EXPECT_EQ(Sim::Windows.Prompts.size(), C.Done ? 1u : 0u);
    }
  }
}

// A service that net.exe gave up on while it was still starting or stopping
// is asked again every PollInterval: reaching the step's state is success;
// staying pending past its wait hint without progress, or past
// ServiceWaitLimit in all, or reaching another state, is net.exe's failure.
TEST_F(ServiceState, PendingServiceIsWaitedForWithinItsHintAndTheBound) {
  const DWORD Never = 0;
  struct Case {
    const char* Name;
    bool Stop;
    DWORD WaitHint;
    bool Progresses;
    DWORD SettlesAfter;  // ms, or Never
    DWORD SettlesTo;
    bool Done;
    DWORD Waited;  // ms, to within one poll
  };
  const Case Cases[] = {
      {"starts within its hint", false, 2000, false, 1000, SERVICE_RUNNING, true, 1000},
      {"hangs starting", false, 2000, false, Never, 0, false, 2000},
      {"no hint given", false, 0, false, 1000, SERVICE_RUNNING, false, 0},
      {"progresses, then starts", false, 2000, true, 20000, SERVICE_RUNNING, true, 20000},
      {"progresses for ever", false, 2000, true, Never, 0, false, ServiceWaitLimit},
      {"long hint, never starts", false, 60000, false, Never, 0, false, ServiceWaitLimit},
      {"fails to start", false, 5000, false, 1000, SERVICE_STOPPED, false, 1000},
      {"stops within its hint", true, 2000, false, 1000, SERVICE_STOPPED, true, 1000},
      {"hangs stopping", true, 2000, false, Never, 0, false, 2000},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Arrange(C.Stop, 2, C.Stop ? SERVICE_STOP_PENDING : SERVICE_START_PENDING);
    Sim::Windows.ServiceWaitHint = C.WaitHint;
    Sim::Windows.ServiceProgresses = C.Progresses;
    if (C.SettlesAfter != Never) Sim::Windows.ServiceSettles = {{Sim::Windows.Now + C.SettlesAfter, C.SettlesTo}};
    uint64_t Started = Sim::Windows.Now;
    EXPECT_EQ(Run(), 0);

    EXPECT_WAITED(Started, C.Waited);
    if (C.Done) {
      EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
    } else {
      std::string Message = std::string("Net.exe return 2 when ") + (C.Stop ? "stopping" : "starting") +
                            " Unreal Media Server";
      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"ENet_exe", Message}, C.Stop, !C.Stop});
    }
  }
}

// The service is where the step leads it, but nobody could tell.
TEST_F(ServiceState, ServiceThatCannotBeAskedAboutLeavesNetExesFailure) {
  for (const char* Call : {"OpenSCManagerA", "OpenServiceA", "QueryServiceStatus"}) {
    for (bool Stop : {true, false}) {
      SCOPED_TRACE(std::string(Call) + " fails after " + (Stop ? "stop" : "start"));
      Arrange(Stop, 2, Stop ? SERVICE_STOPPED : SERVICE_RUNNING);
      Sim::Windows.Faults.push_back({std::nullopt, Call, 1, ERROR_ACCESS_DENIED});
      EXPECT_EQ(Run(), 0);
      std::string Message = std::string("Net.exe return 2 when ") + (Stop ? "stopping" : "starting") +
                            " Unreal Media Server";
      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"ENet_exe", Message}, Stop, !Stop});
    }
  }
}

// A first run ended from outside after its stop (killed, or the machine
// turned off) leaves a key without a letter, the media server stopped and on
// manual start. The next run's stop fails on the stopped service and goes on;
// the start type it found is manual.
TEST_F(ServiceState, FirstRunEndedAfterItsStopCanSimplyBeRunAgain) {
  for (bool Fails : {false, true}) {
    SCOPED_TRACE(Fails ? "cancelled" : "answered");
    NewMachine();
    Sim::Windows.Registry[Sim::KeyPath(StateKey)];
    Sim::SetValue(ServiceKey, "Start", REG_DWORD, std::string("\3\0\0\0", 4));
    Sim::Windows.ServiceState = SERVICE_STOPPED;
    Sim::Windows.NetExitCodes["stop UMediaServer"] = 2;  // "The service is not started"
    Answer({Fails ? nullptr : "R"});
    EXPECT_EQ(Run(), 0);
    if (Fails) {
      // Given back as found: stopped, on manual start.
      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"Exception", "Installation aborted"}, false, true});
      EXPECT_EQ(Sim::Windows.ServiceState, SERVICE_STOPPED);
      EXPECT_EQ(Sim::Windows.Launches.size(), 1u) << "not started";
    } else {
      EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
      const Sim::RegValue* Letter = Sim::FindValue(StateKey, "RAMDisk");
      ASSERT_NE(Letter, nullptr);
      EXPECT_EQ(Letter->Data, "R");
      EXPECT_EQ(Sim::Windows.ServiceState, SERVICE_RUNNING);
    }
    EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string("\3\0\0\0", 4));
  }
}

}  // namespace
