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

// The media server comes back before the box waits for a click, started as
// the run starts it, and only once; then the new key goes.
TEST_F(RunTest, MediaServerIsGivenBackBeforeTheBoxAndTheKeyRemoval) {
  Answer({"R"});
  Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG");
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
                            "ShellExecuteExA " + NetExe + " start UMediaServer",
                            "MessageBoxA EFCreateError: Cannot create file R:\\web.config",
                            "RegDeleteKeyA HKLM\\SOFTWARE\\VELKAMO\\BRISOVA"}));
  ASSERT_EQ(Sim::Windows.Launches.size(), 2u);
  EXPECT_EQ(Sim::Windows.Launches[1].Show, SW_MINIMIZE);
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
