// One run at a time on the whole machine: a second copy (a double-click
// twice, a run by hand beside the start-up task's) changes nothing, ends at
// once without waiting for the first, and says why.
#include "RunFixture.h"

namespace {

const std::string LockName = "Global\\Velkamo.Brisova.Run";
const std::string AnotherRuns = "Brisova is running already; this run changed nothing";

std::string CallArgs(const std::string& Name) {
  for (const Sim::Call& Call : Sim::Windows.Calls)
    if (Call.Name == Name) return Call.Args;
  return "(not called)";
}

// In the global namespace, where a run in a user's session and the start-up
// task's run as SYSTEM in session 0 meet; SYSTEM and the administrators may
// open it, whichever of them made it. Held to the process's end.
TEST_F(RunTest, RunLockIsGlobalOpenToSystemAndAdministratorsAndHeldToTheEnd) {
  StoreLetter("R");
  Run();
  EXPECT_EQ(CallArgs("CreateMutexA"), LockName + " owner=0 access=D:P(A;;GA;;;SY)(A;;GA;;;BA)");
  EXPECT_EQ(Sim::Windows.Calls.back().Name + " " + Sim::Windows.Calls.back().Args, "CloseHandle mutex");
  EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
}

TEST_F(RunTest, SecondRunChangesNothingEndsAtOnceAndSaysWhy) {
  struct Case {
    const char* Name;
    bool SetUp;  // a letter stored: the second run would be a later one
    bool Seen;   // by hand on a desktop, or the start-up task's run
  };
  const Case Cases[] = {
      {"first run by hand beside another", false, true},
      {"later run by hand beside the start-up task's", true, true},
      {"the start-up task's run beside one by hand", true, false},
      {"first run nobody sees", false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    if (C.SetUp) StoreLetter("R");
    Sim::Windows.WindowStationVisible = C.Seen;
    Sim::Windows.HeldMutexes[LockName] = 1;
    Answer({"R"});
    const auto Registry = Sim::Windows.Registry;
    const uint64_t Started = Sim::Windows.Now;
    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(Sim::Windows.Registry, Registry) << "not even the registration is written";
    EXPECT_TRUE(Sim::Windows.Files.empty() && Sim::Windows.Labels.empty());
    EXPECT_TRUE(Sim::Windows.Launches.empty() && Sim::Windows.Prompts.empty());
    EXPECT_EQ(Sim::Windows.Now, Started) << "ends at once, waiting for nothing";
    ASSERT_EQ(Sim::Windows.Events.size(), 1u);
    EXPECT_EQ(Sim::Windows.Events[0].Strings, (Strings{"Exception", AnotherRuns}));
    EXPECT_EQ(BoxTexts(), C.Seen ? Strings{"Exception: " + AnotherRuns} : Strings{});
    EXPECT_TRUE(Sim::Windows.OpenHandles.empty());
    EXPECT_EQ(Sim::Windows.HeldMutexes[LockName], 1) << "the other run's lock is left to it";
  }
}

// Where Windows cannot say whether another run holds the lock, the run is
// refused as a second one would be.
TEST_F(RunTest, RunThatCannotTellWhetherAnotherRunsChangesNothing) {
  for (const char* Call : {"ConvertStringSecurityDescriptorToSecurityDescriptorA", "CreateMutexA"}) {
    SCOPED_TRACE(Call);
    NewMachine();
    Answer({"R"});
    FailNth(Call, 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(Sim::KeyExists(RegistrationKey));
    EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE,
                    {"Exception", "Cannot tell whether Brisova is running already: Access is denied"}, true, false});
    EXPECT_TRUE(Sim::Windows.Launches.empty() && Sim::Windows.Prompts.empty());
  }
}

// The lock goes with the process that held it, however it ended.
TEST_F(RunTest, NextRunTakesTheLockOfARunThatEnded) {
  Answer({"R"});
  Sim::Fault Kill;
  Kill.Name = "InputQuery";
  Kill.Kill = true;
  Sim::Windows.Faults.push_back(Kill);
  Run();
  NewProcess();
  Sim::Windows.Faults.clear();
  Run();
  ASSERT_EQ(Sim::Windows.Events.size(), 1u);
  EXPECT_EQ(Sim::Windows.Events[0].Id, 1u) << "deployed";
  EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
}

}  // namespace
