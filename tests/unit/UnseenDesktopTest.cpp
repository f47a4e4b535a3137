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

      // the new key removed, a key found kept
      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"Exception", "Installation aborted"}, false, KeyLeft});
      EXPECT_EQ(LaunchedParameters(), std::vector<std::string>{});
      EXPECT_EQ(Sim::Windows.ServiceState, SERVICE_RUNNING);
      EXPECT_EQ(Sim::Windows.Registry[Sim::KeyPath(ServiceKey)],
                (Sim::RegKey{{"START", {REG_DWORD, std::string("\2\0\0\0", 4)}}}))
          << "the service key as found";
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

// The simulated system answers a version check as Windows does, whatever
// the check asks: a run's check that asked wrongly would show in the runs
// above, not be refused for its shape.
TEST_F(RunTest, SimulatedVersionCheckAnswersByTheConditions) {
  auto Check = [](DWORD TypeMask, ULONGLONG Conditions, DWORD Major, DWORD Minor = 0, WORD ServicePack = 0,
                  DWORD Build = 0) {
    OSVERSIONINFOEXA Wanted{};
    Wanted.dwOSVersionInfoSize = sizeof Wanted;
    Wanted.dwMajorVersion = Major;
    Wanted.dwMinorVersion = Minor;
    Wanted.wServicePackMajor = ServicePack;
    Wanted.dwBuildNumber = Build;
    Sim::Windows.LastError = 0;
    BOOL Met = VerifyVersionInfoA(&Wanted, TypeMask, Conditions);
    return Met ? std::string("met") : Sim::Windows.LastError == ERROR_OLD_WIN_VERSION ? "not met" : "refused";
  };
  auto With = [](std::initializer_list<std::pair<DWORD, BYTE>> Parts) {
    ULONGLONG Mask = 0;
    for (auto [Type, Condition] : Parts) Mask = VerSetConditionMask(Mask, Type, Condition);
    return Mask;
  };
  const DWORD Version = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
  NewMachine();
  Sim::Windows.WindowsMajorVersion = 5;  // Windows XP SP3, build 2600
  Sim::Windows.WindowsMinorVersion = 1;
  Sim::Windows.ServicePackMajor = 3;
  Sim::Windows.WindowsBuild = 2600;
  EXPECT_EQ(Check(VER_MAJORVERSION, With({{VER_MAJORVERSION, VER_GREATER_EQUAL}}), 6), "not met");
  EXPECT_EQ(Check(VER_MAJORVERSION, With({{VER_MAJORVERSION, VER_LESS}}), 6), "met");
  EXPECT_EQ(Check(VER_MAJORVERSION, With({{VER_MAJORVERSION, VER_EQUAL}}), 5), "met");
  EXPECT_EQ(Check(VER_MAJORVERSION, With({{VER_MAJORVERSION, VER_GREATER}}), 5), "not met");
  // One version: the major part's condition decides, the lower parts break ties.
  EXPECT_EQ(Check(Version, With({{VER_MAJORVERSION, VER_GREATER_EQUAL}, {VER_MINORVERSION, VER_GREATER_EQUAL},
                                 {VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL}}), 5, 1, 2),
            "met");
  EXPECT_EQ(Check(Version, With({{VER_MAJORVERSION, VER_GREATER_EQUAL}, {VER_MINORVERSION, VER_GREATER_EQUAL},
                                 {VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL}}), 4, 9, 9),
            "met");
  EXPECT_EQ(Check(Version, With({{VER_MAJORVERSION, VER_LESS}, {VER_MINORVERSION, VER_LESS},
                                 {VER_SERVICEPACKMAJOR, VER_LESS}}), 5, 2, 0),
            "met");
  EXPECT_EQ(Check(VER_MAJORVERSION | VER_BUILDNUMBER,
                  With({{VER_MAJORVERSION, VER_EQUAL}, {VER_BUILDNUMBER, VER_GREATER_EQUAL}}), 5, 0, 0, 2601),
            "not met");
  // A type without a valid condition, or nothing to compare, is refused.
  EXPECT_EQ(Check(VER_MAJORVERSION | VER_MINORVERSION, With({{VER_MAJORVERSION, VER_EQUAL}}), 5), "refused");
  EXPECT_EQ(Check(VER_MAJORVERSION, With({{VER_MAJORVERSION, VER_AND}}), 5), "refused");
  EXPECT_EQ(Check(0, 0, 5), "refused");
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
