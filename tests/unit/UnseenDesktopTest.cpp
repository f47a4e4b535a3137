// A run nobody can see (session 0 from Windows Vista on, a service, a task
// run whether or not a user is logged on) must never wait for a person: its
// first run changes nothing and asks nothing, and no run shows a box. A window station that
// cannot be asked counts as unseen, and so does a desktop without a display,
// where the prompt's window cannot be made.
#include "RunFixture.h"

namespace {

struct Unseen {
  const char* Name;
  void (*Arrange)();
};

const Unseen UnseenDesktops[] = {
    {"window station not visible", [] { Sim::Windows.WindowStationVisible = false; }},
    {"no window station", [] { Sim::Windows.Faults.push_back({std::nullopt, "GetProcessWindowStation"}); }},
    {"its flags unreadable",
     [] { Sim::Windows.Faults.push_back({std::nullopt, "GetUserObjectInformationA", 1, ERROR_ACCESS_DENIED}); }},
    {"no display", [] { Sim::Windows.WindowsCanBeMade = false; }},
    // A task run as SYSTEM at boot: its window station says visible.
    {"session 0 on Windows Vista", [] {
       Sim::Windows.SessionId = 0;
       Sim::Windows.WindowsMajorVersion = 6;
     }},
    {"session 0 on Windows 10", [] { Sim::Windows.SessionId = 0; }},
    {"session unknown", [] { Sim::Windows.Faults.push_back({std::nullopt, "ProcessIdToSessionId", 1, ERROR_ACCESS_DENIED}); }},
    {"session 0, version unknown", [] {
       Sim::Windows.SessionId = 0;
       Sim::Windows.WindowsMajorVersion = 5;
       Sim::Windows.Faults.push_back({std::nullopt, "VerifyVersionInfoA", 1, ERROR_INVALID_HANDLE});
     }},
};

TEST_F(RunTest, FirstRunNobodySeesStopsNothingAndAsksNothing) {
  for (const Unseen& U : UnseenDesktops) {
    for (bool KeyLeft : {false, true}) {  // a key without a letter, as a killed first run leaves it
      SCOPED_TRACE(std::string(U.Name) + (KeyLeft ? ", key left without a letter" : ", new key"));
      NewMachine();
      if (KeyLeft) Sim::Windows.Registry[Sim::KeyPath(StateKey)];
      U.Arrange();
      Answer({"R"});
      EXPECT_EQ(Run(), 0);

      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"Exception", "Installation aborted"}, false, KeyLeft});
      EXPECT_EQ(CallCount("RegDeleteKeyA"), KeyLeft ? 0u : 1u);
      EXPECT_EQ(CallCount("RegOpenKeyExA"), 0u) << "the service key is not opened";
      EXPECT_TRUE(Sim::Windows.Launches.empty());
      EXPECT_EQ(Sim::Windows.ServiceState, SERVICE_RUNNING);
      EXPECT_EQ(Sim::FindValue(ServiceKey, "Start")->Data, std::string("\2\0\0\0", 4));
      EXPECT_TRUE(Sim::Windows.Prompts.empty());
      EXPECT_EQ(CallCount("GetProcessWindowStation"), 1u) << "asked once per run";
    }
  }
}

// Before Windows Vista session 0 was the console's, where the first person
// to log on works: there it keeps its prompt.
TEST_F(RunTest, SessionZeroIsSeenOnlyBeforeVista) {
  for (DWORD Major : {5u, 6u, 10u}) {
    for (DWORD Session : {0u, 1u, 2u}) {
      SCOPED_TRACE("Windows " + std::to_string(Major) + ".x, session " + std::to_string(Session));
      NewMachine();
      Sim::Windows.WindowsMajorVersion = Major;
      Sim::Windows.SessionId = Session;
      Answer({"R"});
      EXPECT_EQ(Run(), 0);
      bool Seen = Session != 0 || Major < 6;
      EXPECT_EQ(Sim::Windows.Prompts.size(), Seen ? 1u : 0u);
      if (Seen)
        EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
      else
        EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"Exception", "Installation aborted"}, false, false});
      EXPECT_EQ(CallCount("VerifyVersionInfoA"), Session == 0 ? 1u : 0u) << "the version matters in session 0 only";
    }
  }
}

// Seen, the failure box of a first run, or of a lost event, is shown; unseen,
// it never is: it would wait for ever.
TEST_F(RunTest, FailureBoxOnlyWhereSomeoneSeesIt) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    const char* Box;
  };
  const Case Cases[] = {
      {"event lost on a later run",
       [] {
         StoreLetter("Q");
         Sim::Windows.Faults.push_back({std::nullopt, "ReportEventA", 1, ERROR_INVALID_HANDLE});
       },
       "Exception: The drive letter setting in registry is invalid"},
      {"event source not opened",
       [] {
         StoreLetter("Q");
         Sim::Windows.Faults.push_back({std::nullopt, "RegisterEventSourceA", 1, ERROR_ACCESS_DENIED});
       },
       "Exception: The drive letter setting in registry is invalid"},
      {"state key refused", [] { Sim::Windows.RegistryReadOnly = true; }, "ERegistry: Access is denied"},
  };
  for (const Case& C : Cases) {
    for (const Unseen* U : {static_cast<const Unseen*>(nullptr), &UnseenDesktops[0], &UnseenDesktops[2]}) {
      SCOPED_TRACE(std::string(C.Name) + ", " + (U ? U->Name : "seen"));
      NewMachine();
      C.Arrange();
      if (U) U->Arrange();
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(BoxTexts(), U ? std::vector<std::string>{} : std::vector<std::string>{C.Box});
      EXPECT_TRUE(Sim::Windows.OpenHandles.empty());
    }
  }
}

TEST_F(RunTest, RunsThatShowNothingDoNotAskTheWindowStation) {
  StoreLetter("R");
  Run();
  EXPECT_EQ(CallCount("GetProcessWindowStation"), 0u);

  NewMachine();
  StoreLetter("Q");  // fails, and the event tells
  Run();
  EXPECT_EQ(Sim::Windows.Events.size(), 1u);
  EXPECT_EQ(CallCount("GetProcessWindowStation"), 0u);
}

}  // namespace
