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

// net.exe gives up on a server that takes long to stop; the run waits for
// it and goes on. That server was running, so a cancel starts it again; one
// that was stopped already is left stopped.
TEST_F(RunTest, ServerStillStoppingWhenNetExeGaveUpIsStartedAgain) {
  for (DWORD Found : {DWORD{SERVICE_STOP_PENDING}, DWORD{SERVICE_STOPPED}}) {
    SCOPED_TRACE("found in state " + std::to_string(Found));
    NewMachine();
    Sim::Windows.ServiceState = Found;
    Sim::Windows.ServiceWaitHint = 2000;
    Sim::Windows.ServiceSettles = {{Sim::Windows.Now + 1000, SERVICE_STOPPED}};
    Sim::Windows.NetExitCodes["stop UMediaServer"] = 2;
    Answer({nullptr});
    Run();
    bool WasRunning = Found == SERVICE_STOP_PENDING;
    EXPECT_EQ(Sim::Windows.ServiceState, WasRunning ? SERVICE_RUNNING : SERVICE_STOPPED);
    ASSERT_EQ(Sim::Windows.Launches.size(), WasRunning ? 2u : 1u);
    EXPECT_EQ(Sim::Windows.Launches.back().Parameters, WasRunning ? "start UMediaServer" : "stop UMediaServer");
    EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string("\2\0\0\0", 4));
  }
}

}  // namespace
