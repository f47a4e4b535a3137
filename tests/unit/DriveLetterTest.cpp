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
      {"c", true, 'C', ""},  // the system cannot tell
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("letter \"" + C.Letter + "\", Windows in \"" + C.SystemDirectory + "\"");
    NewMachine();
    Sim::Windows.SystemDirectory = C.SystemDirectory;
    Sim::Windows.Drives |= 1u << ('D' - 'A');
    Context.DriveLetter = C.Letter;
    EXPECT_EQ(CheckDrive(), C.Accepted);
    EXPECT_EQ(Context.DriveChar, C.DriveChar);
    std::map<char, std::string> Expected;
    if (C.Accepted) Expected[C.DriveChar] = "HLSDrive";
    EXPECT_EQ(Sim::Windows.Labels, Expected);
  }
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
