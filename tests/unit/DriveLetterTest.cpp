// The drive letter: the check against existing drives, the label, and the
// prompt that asks until it gets one or is cancelled.
#include "RunFixture.h"

#include <map>

namespace {

// Each labelling asked for, "root label": the accepted letter is labelled
// in the prompt and again when deploying, which the labels alone cannot show.
std::vector<std::string> Labelled() {
  std::vector<std::string> Roots;
  for (const Sim::Call& Call : Sim::Windows.Calls)
    if (Call.Name == "SetVolumeLabelA") Roots.push_back(Call.Args);
  return Roots;
}

// The drive that holds Windows is never the RAM disk, wherever Windows is.
TEST_F(RunTest, CheckDriveAcceptsOnlyALetterOfAnExistingDriveButTheSystemDrive) {
  struct Case {
    std::string Letter;
    bool Accepted;
    char DriveChar;
    std::string SystemDirectory = "C:\\Windows\\system32";
  };
  const Case Cases[] = {
      {"R", true, 'R'}, {"r", true, 'R'}, {"Q", false, 'Q'},
      {"1", false, '1'}, {" ", false, ' '}, {"\xE9", false, '\xE9'}, {std::string(1, '\0'), false, '\0'},
      {"R:", true, 'R'},  // only the first character is looked at here
      {"c", false, 'C'},  {"C", true, 'C', "D:\\Windows\\system32"}, {"d", false, 'D', "d:\\windows\\system32"},
      // the system cannot tell where Windows is: every drive is refused
      {"c", false, 'C', ""}, {"R", false, 'R', ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("letter \"" + C.Letter + "\", Windows in \"" + C.SystemDirectory + "\"");
    NewMachine();
    Context.SystemDirectory = C.SystemDirectory;  // as the run read it first
    Sim::Windows.Drives |= 1u << ('D' - 'A');
    Context.DriveLetter = C.Letter;
    EXPECT_EQ(CheckDrive(), C.Accepted);
    EXPECT_EQ(Context.DriveChar, C.DriveChar);
    std::map<char, std::string> Expected;
    if (C.Accepted) Expected[C.DriveChar] = "HLSDrive";
    EXPECT_EQ(Sim::Windows.Labels, Expected);
  }
}

// SYSTEM runs the start-up task at boot and sees only the global namespace:
// a letter of the logon session that answered the prompt, or one that leads
// to the volume holding Windows under another letter, is refused, on the
// prompt and on every later run alike, and never labelled. Where Windows
// cannot say, the letter is refused too.
TEST_F(RunTest, CheckDriveRefusesALetterSystemDoesNotFindAtBoot) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    bool Accepted;
  };
  const Case Cases[] = {
      {"a volume of its own in the global namespace", [] {}, true},
      {"subst W: C:\\ in this logon session", [] { Sim::Windows.SessionDevices['W'] = "\\??\\C:\\"; }, false},
      {"subst W: onto a folder, in this logon session",
       [] { Sim::Windows.SessionDevices['W'] = "\\??\\C:\\RamFolder"; }, false},
      {"a subst made global", [] { Sim::Windows.GlobalDevices['W'] = "\\??\\D:\\"; }, false},
      {"the volume holding Windows under another letter",
       [] { Sim::Windows.GlobalDevices['W'] = "\\Device\\HarddiskVolume3"; }, false},  // C:'s
      {"a session's letter over a global one",
       [] { Sim::Windows.SessionDevices['W'] = "\\Device\\HarddiskVolume9"; }, false},
      {"a global letter the session does not shadow",
       [] { Sim::Windows.SessionDevices['Q'] = "\\??\\C:\\"; }, true},
      {"the letter cannot be looked up", [] { FailNth("QueryDosDeviceA", 1, ERROR_ACCESS_DENIED); }, false},
      {"its global entry cannot be looked up", [] { FailNth("QueryDosDeviceA", 2, ERROR_ACCESS_DENIED); }, false},
      {"the system drive cannot be looked up", [] { FailNth("QueryDosDeviceA", 3, ERROR_ACCESS_DENIED); }, false},
      {"the system drive's global entry cannot be looked up",
       [] { FailNth("QueryDosDeviceA", 4, ERROR_ACCESS_DENIED); }, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewMachine();
    Context.SystemDirectory = Sim::Windows.SystemDirectory;
    Sim::Windows.Drives |= 1u << ('W' - 'A');
    C.Arrange();
    Context.DriveLetter = "w";
    EXPECT_EQ(CheckDrive(), C.Accepted);
    EXPECT_EQ(Context.DriveRefused, !C.Accepted) << "the drive exists: refused as one SYSTEM does not find";
    EXPECT_EQ(Labelled(), C.Accepted ? Strings{"W:\\ HLSDrive"} : Strings{});
  }
}

// At the prompt with its own message, so that nobody retypes the letter; on
// a later run the stored letter is refused with the same words.
TEST_F(RunTest, LetterSystemDoesNotFindIsRefusedAtThePromptAndOnLaterRuns) {
  Sim::Windows.Drives |= 1u << ('W' - 'A');
  Sim::Windows.SessionDevices['W'] = "\\??\\C:\\";
  Answer({"W", nullptr});
  Run();
  EXPECT_EQ(BoxTexts(), (Strings{DriveNotServedAtBoot, "Exception: Installation aborted"}));
  EXPECT_FALSE(Sim::KeyExists(StateKey));
  EXPECT_TRUE(Sim::Windows.Labels.empty());

  NewMachine();
  Sim::Windows.Drives |= 1u << ('W' - 'A');
  Sim::Windows.SessionDevices['W'] = "\\??\\C:\\";
  StoreLetter("W");
  Sim::Windows.ServiceState = SERVICE_STOPPED;
  Run();
  EXPECT_OUTCOME({EVENTLOG_WARNING_TYPE, {"Exception", DriveNotServedAtBoot}, false, true});
  EXPECT_TRUE(Sim::Windows.Labels.empty());
  EXPECT_TRUE(Sim::Windows.Files.empty()) << "no web.config, not even its new file";
  EXPECT_TRUE(Sim::Windows.Launches.empty());
}

TEST_F(RunTest, CheckDriveLeavesDriveCharOnEmptyText) {
  Context.DriveLetter = "";
  Context.DriveChar = 'X';
  EXPECT_FALSE(CheckDrive());
  EXPECT_EQ(Context.DriveChar, 'X');
  EXPECT_TRUE(Sim::Windows.Calls.empty());
}

TEST_F(RunTest, RefusedLabelStillPasses) {
  Sim::Windows.Faults.push_back({std::nullopt, "SetVolumeLabelA", 1, ERROR_ACCESS_DENIED, false});
  Context.SystemDirectory = Sim::Windows.SystemDirectory;
  Context.DriveLetter = "R";
  EXPECT_TRUE(CheckDrive());
}

TEST_F(RunTest, PromptRejectsUntilASingleLetterOfAnExistingDrive) {
  Answer({"R:", "", " R", "1", "Q", "v", "r"});
  Run();
  std::vector<std::string> Offered;
  for (const Sim::Prompt& Prompt : Sim::Windows.Prompts) Offered.push_back(Prompt.Initial);
  EXPECT_EQ(Offered, (std::vector<std::string>{"V", "R:", "", " R", "1", "Q", "v"}))
      << "each rejected entry is offered again";
  ASSERT_EQ(Sim::Windows.Boxes.size(), 6u);
  for (const Sim::Box& Box : Sim::Windows.Boxes) {
    EXPECT_EQ(Box.Text, "Bad drive letter or drive doesn't exist");
    EXPECT_EQ(Box.Caption, "Brisova");
    EXPECT_EQ(Box.Style, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(Box.HasOwner);
  }
  EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
  EXPECT_EQ(Sim::Windows.Events.back().Id, 1u);
  // "1" and "Q" were checked; "R:", "" and " R" never reached the check.
  EXPECT_EQ(Labelled(), (std::vector<std::string>{"R:\\ HLSDrive", "R:\\ HLSDrive"}))
      << "the accepted letter is labelled in the prompt and again when deploying";
}

TEST_F(RunTest, LowerCaseEntryIsStoredUpperCased) {
  Answer({"v"});
  Sim::Windows.Drives |= 1u << ('V' - 'A');
  Run();
  EXPECT_EQ(*Sim::FindValue(StateKey, "RAMDisk"), (Sim::RegValue{REG_BINARY, "V"}));
  EXPECT_EQ(Sim::Windows.Files.count("V:\\WEB.CONFIG"), 1u);
}

TEST_F(RunTest, CancelAfterARejectionAborts) {
  Answer({"Q", nullptr});
  Run();
  EXPECT_EQ(Sim::Windows.Prompts.size(), 2u);
  ASSERT_EQ(Sim::Windows.Boxes.size(), 2u);
  EXPECT_EQ(Sim::Windows.Boxes[1].Text, "Exception: Installation aborted");
  EXPECT_EQ(Sim::Windows.Events.back().Strings, (std::vector<std::string>{"Exception", "Installation aborted"}));
  EXPECT_FALSE(Sim::KeyExists(StateKey));
}

// SYSTEM has no network drive mappings at boot: such a letter is refused as
// a missing drive, and never labelled.
TEST_F(RunTest, PromptRejectsANetworkDrive) {
  Sim::Windows.Drives |= 1u << ('N' - 'A');
  Sim::Windows.NetworkDrives.insert('N');
  Answer({"n", "r"});
  Run();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Bad drive letter or drive doesn't exist"}));
  EXPECT_EQ(Sim::Windows.Prompts.size(), 2u);
  EXPECT_EQ(Sim::Windows.Prompts[1].Initial, "n");
  EXPECT_EQ(Sim::Windows.Labels.count('N'), 0u);
  EXPECT_EQ(Sim::FindValue(StateKey, "RAMDisk")->Data, "R");
}

}  // namespace
