// web.config is written whole under a new name in the drive's root and
// renamed over the old file: a link put in its place is replaced, never
// written through, a file held for a moment only delays the rename, and a
// failed write leaves the old file and no stray one.
#include "RunFixture.h"

namespace {

using Files = std::map<std::string, std::string>;

// What drive R holds.
Files OnDriveR() {
  Files Found;
  for (const auto& [Path, Data] : Sim::Windows.Files)
    if (Path.rfind("R:\\", 0) == 0) Found[Path] = Data;
  return Found;
}

TEST_F(RunTest, LinkAtWebConfigIsReplacedAndItsTargetLeftAlone) {
  StoreLetter("R");
  Sim::Windows.Files["C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM"] = "kept";
  Sim::Windows.Links["R:\\WEB.CONFIG"] = "C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM";
  EXPECT_EQ(Run(), 0);

  EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
  EXPECT_EQ(Sim::Windows.Files["C:\\WINDOWS\\SYSTEM32\\CONFIG\\SAM"], "kept");
  EXPECT_TRUE(Sim::Windows.Links.empty());
  EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG", ConfigBytes}}));
}

void RefuseRename(int Times, DWORD Code) {
  for (int Occurrence = 1; Occurrence <= Times; ++Occurrence)
    Sim::Windows.Faults.push_back({std::nullopt, "MoveFileExA", Occurrence, Code});
}

TEST_F(RunTest, FailedWriteKeepsTheOldFileAndLeavesNoNewOne) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    const char* Class;
    const char* Message;
    uint64_t Waits;  // how long the run tries the rename again before it gives up
  };
  const Case Cases[] = {
      {"short write", [] { Sim::Windows.Faults.push_back({std::nullopt, "WriteFile", 1, 0, false, true}); },
       "EWriteError", "Stream write error", 0},
      {"write refused", [] { Sim::Windows.Faults.push_back({std::nullopt, "WriteFile", 1, ERROR_DISK_FULL}); },
       "EWriteError", "Stream write error", 0},
      {"new file refused", [] { Sim::Windows.Faults.push_back({std::nullopt, "CreateFileA", 1, ERROR_ACCESS_DENIED}); },
       "EFCreateError", "Cannot create file R:\\web.config", 0},
      {"rename refused for good", [] { RefuseRename(1, ERROR_PATH_NOT_FOUND); },
       "EFCreateError", "Cannot create file R:\\web.config", 0},
      {"old file locked", [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
       "EFCreateError", "Cannot create file R:\\web.config", ReplaceWaitLimit},
      {"old file held past the bound",
       [] { Sim::Windows.HeldUntil["R:\\WEB.CONFIG"] = Sim::Windows.Now + 6 * ReplaceWaitLimit; },
       "EFCreateError", "Cannot create file R:\\web.config", ReplaceWaitLimit},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    StoreLetter("R");
    Sim::Windows.Files["R:\\WEB.CONFIG"] = "old";
    C.Arrange();
    uint64_t Started = Sim::Windows.Now;
    EXPECT_EQ(Run(), 0);
    EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {C.Class, C.Message}, false, true});
    EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG", "old"}}));
    EXPECT_TRUE(Sim::Windows.Launches.empty()) << "the service is not started";
    EXPECT_WAITED(Started, C.Waits, ReplaceRetryInterval);
  }
}

// A scanner or reader holding a file for a moment delays the replace
// instead of failing the run.
TEST_F(RunTest, RenameRefusedForAMomentIsTriedAgain) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    uint64_t Held;
  };
  const Case Cases[] = {
      {"refused once", [] { RefuseRename(1, ERROR_ACCESS_DENIED); }, ReplaceRetryInterval},
      {"refused three times", [] { RefuseRename(3, ERROR_LOCK_VIOLATION); }, 3 * ReplaceRetryInterval},
      {"old file held 2.5 s", [] { Sim::Windows.HeldUntil["R:\\WEB.CONFIG"] = Sim::Windows.Now + 2500; }, 2500},
      {"old file held up to the bound",
       [] { Sim::Windows.HeldUntil["R:\\WEB.CONFIG"] = Sim::Windows.Now + ReplaceWaitLimit; }, ReplaceWaitLimit},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    StoreLetter("R");
    Sim::Windows.ServiceState = SERVICE_STOPPED;
    Sim::Windows.Files["R:\\WEB.CONFIG"] = "old";
    C.Arrange();
    uint64_t Started = Sim::Windows.Now;
    EXPECT_EQ(Run(), 0);
    EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
    EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG", ConfigBytes}}));
    ASSERT_EQ(Sim::Windows.Launches.size(), 1u);
    EXPECT_EQ(Sim::Windows.Launches[0].Parameters, "start UMediaServer");
    EXPECT_WAITED(Started, C.Held, ReplaceRetryInterval);
  }
}

// The new file's name is fixed, since one run at a time writes it: what is
// found there, a leftover or a planted link, is removed first, and a link
// is removed itself, never followed.
TEST_F(RunTest, WhatIsFoundAtTheNewNameIsRemovedNeverFollowed) {
  StoreLetter("R");
  Sim::Windows.Files["C:\\TARGET"] = "kept";
  Sim::Windows.Links["R:\\WEB.CONFIG.NEW"] = "C:\\TARGET";
  EXPECT_EQ(Run(), 0);
  EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
  EXPECT_EQ(Sim::Windows.Files["C:\\TARGET"], "kept");
  EXPECT_TRUE(Sim::Windows.Links.empty());
  EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG", ConfigBytes}}));
}

// A run cut short between writing the new file and renaming it leaves the
// new file in the served root; the next run sweeps it away.
TEST_F(RunTest, NewFileLeftByACutIsSweptByTheNextRun) {
  StoreLetter("R");
  Sim::Fault Kill;
  Kill.Name = "MoveFileExA";
  Kill.Kill = true;
  Sim::Windows.Faults.push_back(Kill);
  Run();
  EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG.NEW", ConfigBytes}})) << "left by the cut";

  NewProcess();
  Sim::Windows.Faults.clear();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG", ConfigBytes}}));
}

}  // namespace
