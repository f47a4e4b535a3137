// The event source's registration, written at the start of every run.
#include "RunFixture.h"

#include <algorithm>

namespace {

TEST_F(RunTest, RegistrationNamesTheRunningExecutable) {
  StoreLetter("R");
  Run();
  EXPECT_EQ(*Sim::FindValue(RegistrationKey, "EventMessageFile"),
            (Sim::RegValue{REG_SZ, Sim::Windows.ModulePath + std::string(1, '\0')}))
      << "the path and exactly one NUL";
  EXPECT_EQ(*Sim::FindValue(RegistrationKey, "TypesSupported"),
            (Sim::RegValue{REG_DWORD, std::string("\6\0\0\0", 4)}));
  auto First = std::find_if(Sim::Windows.Calls.begin(), Sim::Windows.Calls.end(),
                            [](const Sim::Call& Call) { return Call.Name == "RegCreateKeyExA"; });
  ASSERT_NE(First, Sim::Windows.Calls.end());
  EXPECT_EQ(First->Args, Sim::KeyPath(RegistrationKey) + " reserved=0 class=null options=0 access=0xF003F sa=null");

  NewProcess();
  Sim::Windows.ModulePath = "D:\\Tools\\Brisova.exe";
  Run();
  EXPECT_EQ(Sim::FindValue(RegistrationKey, "EventMessageFile")->Data, "D:\\Tools\\Brisova.exe" + std::string(1, '\0'));
}

TEST_F(RunTest, RunWithoutRightsWritesNoRegistrationAndFailsAtTheStateKey) {
  Sim::Windows.RegistryReadOnly = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(Sim::KeyExists(RegistrationKey));
  EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"ERegistry", "Access is denied"}, true, false});
}

TEST_F(RunTest, SourceIsOpenedByNameOnTheLocalComputer) {
  StoreLetter("R");
  Run();
  const std::vector<std::string> Names = Sim::CallNames();
  auto Opened = std::find(Names.begin(), Names.end(), "RegisterEventSourceA");
  ASSERT_NE(Opened, Names.end());
  EXPECT_EQ(Sim::Windows.Calls[Opened - Names.begin()].Args, "local Oskavel");
  EXPECT_LT(Opened - Names.begin(), std::find(Names.begin(), Names.end(), "FindResourceA") - Names.begin());
}

TEST_F(RunTest, LostSuccessEventIsNotAFailure) {
  StoreLetter("R");
  Sim::Windows.ServiceState = SERVICE_STOPPED;  // as its manual start leaves it at boot
  Sim::Windows.Faults.push_back({std::nullopt, "ReportEventA", 1, ERROR_INVALID_HANDLE, false});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Sim::Windows.Events.empty());
  EXPECT_TRUE(Sim::Windows.Boxes.empty());
  // the run deployed as a successful one does
  EXPECT_EQ(Sim::Windows.Files["R:\\WEB.CONFIG"], ConfigBytes);
  EXPECT_EQ(Sim::Windows.Labels['R'], "HLSDrive");
  EXPECT_EQ(LaunchedParameters(), std::vector<std::string>{"start UMediaServer"});
  EXPECT_EQ(Sim::Windows.ServiceState, SERVICE_RUNNING);
  EXPECT_TRUE(Sim::KeyExists(StateKey));
  EXPECT_TRUE(Sim::Windows.OpenHandles.empty()) << "the clean-up ran";
}

}  // namespace
