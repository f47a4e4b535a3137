// web.config is written whole under a new name in the drive's root and
// renamed over the old file: a link put in its place is replaced, never
// written through, and a failed write leaves the old file and no stray one.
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

TEST_F(RunTest, FailedWriteKeepsTheOldFileAndLeavesNoNewOne) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    const char* Class;
    const char* Message;
  };
  const Case Cases[] = {
      {"short write", [] { Sim::Windows.Faults.push_back({std::nullopt, "WriteFile", 1, 0, false, true}); },
       "EWriteError", "Stream write error"},
      {"write refused", [] { Sim::Windows.Faults.push_back({std::nullopt, "WriteFile", 1, ERROR_DISK_FULL}); },
       "EWriteError", "Stream write error"},
      {"new file refused", [] { Sim::Windows.Faults.push_back({std::nullopt, "CreateFileA", 1, ERROR_ACCESS_DENIED}); },
       "EFCreateError", "Cannot create file R:\\web.config"},
      {"rename refused", [] { Sim::Windows.Faults.push_back({std::nullopt, "MoveFileExA", 1, ERROR_ACCESS_DENIED}); },
       "EFCreateError", "Cannot create file R:\\web.config"},
      {"old file locked", [] { Sim::Windows.LockedFiles.insert("R:\\WEB.CONFIG"); },
       "EFCreateError", "Cannot create file R:\\web.config"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    StoreLetter("R");
    Sim::Windows.Files["R:\\WEB.CONFIG"] = "old";
    C.Arrange();
    EXPECT_EQ(Run(), 0);
    EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {C.Class, C.Message}, false, true});
    EXPECT_EQ(OnDriveR(), (Files{{"R:\\WEB.CONFIG", "old"}}));
    EXPECT_TRUE(Sim::Windows.Launches.empty()) << "the service is not started";
  }
}

// A name that is taken, by a leftover or a planted link, is never opened.
TEST_F(RunTest, TakenNewNameIsPassedOver) {
  StoreLetter("R");
  Run();
  std::string FirstName;
  for (const Sim::Call& Call : Sim::Windows.Calls)
    if (Call.Name == "CreateFileA") FirstName = Sim::Upper(Call.Args.substr(0, Call.Args.find(" access=")));
  ASSERT_NE(FirstName, "");

  NewMachine();
  StoreLetter("R");
  Sim::Windows.Files["C:\\TARGET"] = "kept";
  Sim::Windows.Links[FirstName] = "C:\\TARGET";
  EXPECT_EQ(Run(), 0);
  EXPECT_OUTCOME({EVENTLOG_INFORMATION_TYPE, {}, false, true});
  EXPECT_EQ(Sim::Windows.Files["C:\\TARGET"], "kept");
  EXPECT_EQ(Sim::Windows.Files["R:\\WEB.CONFIG"], ConfigBytes);
  EXPECT_EQ(Sim::Windows.Links.count(FirstName), 1u) << "left as it was";
}

}  // namespace
