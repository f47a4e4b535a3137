// A failed first run gives the media server back as it found it, before
// its box waits for a click; of all it did, only that and the new key are
// undone.
#include "RunFixture.h"

namespace {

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

// The order a cut must not undo: the letter reaches the disk before the
// server is touched; on a failure the server is given back first, its start
// type on the disk before the new key goes; the report comes after, and the
// box, which waits for a click, last. A restart while it waits leaves nothing
// of the run behind.
TEST_F(RunTest, FailedFirstRunGivesBackThenRemovesThenReportsWithTheBoxLast) {
  Answer({"R"});
  Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG");
  Run();
  Strings Steps;
  for (const Sim::Call& Call : Sim::Windows.Calls) {
    if (Call.Name == "ReportEventA" || Call.Name == "MessageBoxA" || Call.Name == "RegDeleteKeyA" ||
        Call.Name == "ShellExecuteExA" || Call.Name == "RegFlushKey" ||
        (Call.Name == "RegSetValueExA" && Call.Args.find("BRISOVA") != std::string::npos) ||
        (Call.Name == "RegSetValueExA" && Call.Args.find(" Start ") != std::string::npos))
      Steps.push_back(Call.Name + " " + Call.Args);
  }
  std::string ServiceKeyPath = Sim::KeyPath(ServiceKey), StateKeyPath = Sim::KeyPath(StateKey);
  EXPECT_EQ(Steps, (Strings{"RegSetValueExA " + StateKeyPath + " RAMDisk type=3 size=1",
                            "RegFlushKey " + StateKeyPath,
                            "ShellExecuteExA " + NetExe + " stop UMediaServer",
                            "RegSetValueExA " + ServiceKeyPath + " Start type=4 size=4",
                            "RegSetValueExA " + ServiceKeyPath + " Start type=4 size=4",
                            "RegFlushKey " + ServiceKeyPath,
                            "ShellExecuteExA " + NetExe + " start UMediaServer",
                            "RegDeleteKeyA " + StateKeyPath, "ReportEventA type=2 id=2",
                            "MessageBoxA EFCreateError: Cannot create file R:\\web.config"}));
  ASSERT_EQ(Sim::Windows.Launches.size(), 2u);
  EXPECT_EQ(Sim::Windows.Launches[1].Show, SW_MINIMIZE);
}

// Later runs change no start type: they flush nothing, and cost no disk write.
TEST_F(RunTest, LaterRunsFlushNothing) {
  StoreLetter("R");
  Sim::Windows.ServiceState = SERVICE_STOPPED;
  Run();
  EXPECT_EQ(Sim::Windows.Events.back().Id, 1u);
  EXPECT_EQ(Sim::Windows.Flushed, Strings{});
}

// What the run found is kept before its stop, so a stop that net.exe gave
// up on is given back too: a server that was not stopped is started once its
// stop has settled, within the bounds of the wait; one found stopped stays so.
TEST_F(RunTest, ServerFoundBeforeTheStopIsGivenBackOnceItHasStopped) {
  struct Case {
    const char* Name;
    DWORD Found;
    DWORD SettlesAfter;  // ms after the run's start, to SERVICE_STOPPED
    const char* Failure;
    DWORD StateAfter;
    Strings Launched;
  };
  const Case Cases[] = {
      {"stopping, settles within the stop's wait", SERVICE_STOP_PENDING, 1000, "EFCreateError",
       SERVICE_RUNNING, {"stop UMediaServer", "start UMediaServer"}},
      {"stopping past the stop's wait, settles in the give-back's", SERVICE_STOP_PENDING, 3000, "ENet_exe",
       SERVICE_RUNNING, {"stop UMediaServer", "start UMediaServer"}},
      {"found stopped", SERVICE_STOPPED, 0, "EFCreateError", SERVICE_STOPPED, {"stop UMediaServer"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    Sim::Windows.ServiceState = C.Found;
    Sim::Windows.ServiceWaitHint = 2000;  // no progress: each wait gives up after 2 s
    Sim::Windows.ServiceSettles = {{Sim::Windows.Now + C.SettlesAfter, SERVICE_STOPPED}};
    Sim::Windows.NetExitCodes["stop UMediaServer"] = 2;
    Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG");
    Answer({"R"});
    Run();
    ASSERT_FALSE(Sim::Windows.Events.empty());
    EXPECT_EQ(Sim::Windows.Events[0].Strings[0], C.Failure);
    EXPECT_EQ(Sim::Windows.ServiceState, C.StateAfter);
    EXPECT_EQ(LaunchedParameters(), C.Launched);
    EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string("\2\0\0\0", 4));
  }
}

}  // namespace
