// Waiting for the RAM disk at boot, and only then.
#include "RunFixture.h"

namespace {

// A later run at boot may start before the RAM disk is mounted, or before
// its root can be opened: it looks again every PollInterval for up to
// DriveWaitLimit, then goes on as ever. Only a stored letter is waited for.
TEST_F(RunTest, LaterRunWaitsBoundedForADriveThatIsNotReadyYet) {
  const uint64_t Never = ~uint64_t{0};
  struct Case {
    const char* Name;
    std::string Stored;
    uint64_t MountedAfter, RootReadyAfter;  // for drive R
    std::vector<std::string> Failure;       // empty for success
    uint64_t Waited;                        // ms, to within one poll
  };
  const std::vector<std::string> Invalid = {"Exception", "The drive letter setting in registry is invalid"};
  const Case Cases[] = {
      {"ready", "R", 0, 0, {}, 0},
      {"mounted late", "R", 3000, 3000, {}, 3000},
      {"its root opens late", "R", 0, 3000, {}, 3000},
      {"lower-case letter, mounted late", "r", 1000, 1000, {}, 1000},
      {"never mounted", "R", Never, Never, Invalid, DriveWaitLimit},
      {"its root never opens", "R", 0, Never, {"EFCreateError", "Cannot create file R:\\web.config"}, DriveWaitLimit},
      {"no drive of that letter", "Q", 0, 0, Invalid, DriveWaitLimit},
      {"a digit", "1", 0, 0, Invalid, 0},
      {"byte 0", std::string(1, '\0'), 0, 0, Invalid, 0},
      {"zero bytes", "", 0, 0, Invalid, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    StoreLetter(C.Stored);
    uint64_t Started = Sim::Windows.Now;
    if (C.MountedAfter) Sim::Windows.MountedAt['R'] = C.MountedAfter == Never ? Never : Started + C.MountedAfter;
    if (C.RootReadyAfter) Sim::Windows.RootReadyAt['R'] = C.RootReadyAfter == Never ? Never : Started + C.RootReadyAfter;
    EXPECT_EQ(Run(), 0);

    EXPECT_WAITED(Started, C.Waited);
    if (C.Failure.empty()) {
      EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
      EXPECT_EQ(Sim::Windows.Files["R:\\WEB.CONFIG"], ConfigBytes);
      EXPECT_EQ(Sim::Windows.Launches.size(), 1u);
    } else {
      EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, C.Failure, false, true});
      EXPECT_TRUE(Sim::Windows.Launches.empty()) << "the service is not started";
    }
  }
}

TEST_F(RunTest, FirstRunDoesNotWaitForADrive) {
  uint64_t Started = Sim::Windows.Now;
  Sim::Windows.MountedAt['R'] = Started + 1000;
  Answer({"R", nullptr});
  Run();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Bad drive letter or drive doesn't exist",
                                                  "Exception: Installation aborted"}));
  EXPECT_EQ(Sim::Windows.Now - Started, 0u) << "no time passes on the clock";
}

}  // namespace
