// When a failure is shown in a box as well as written as an event: on the
// run that created the state key, and whenever an event was lost.
#include "RunFixture.h"

namespace {

// The box follows KeyDisposition, and any lost event brings it up.
TEST_F(RunTest, BoxFollowsKeyDispositionAndLostEvents) {
  struct Case {
    const char* Name;
    void (*Arrange)();
    DWORD Disposition;
  };
  const Case Cases[] = {
      {"before the state key", [] { Sim::Windows.ConfigResource.reset(); }, 0},
      {"key created by this run", [] { Sim::Windows.Answers.push_back(std::nullopt); }, 1},
      {"key existed", [] { StoreLetter("Q"); }, 2},
  };
  for (const Case& C : Cases) {
    for (bool EventLost : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (EventLost ? ", event lost" : ""));
      NewMachine();
      C.Arrange();
      if (EventLost) FailNth("ReportEventA", 1, ERROR_INVALID_HANDLE);
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Context.KeyDisposition, C.Disposition);
      EXPECT_EQ(Sim::Windows.Boxes.size(), (EventLost || C.Disposition == 1) ? 1u : 0u);
      EXPECT_EQ(Sim::KeyExists(StateKey), C.Disposition == 2);
      EXPECT_TRUE(Sim::Windows.OpenHandles.empty());
    }
  }
}

TEST_F(RunTest, UnopenedEventSourceShowsEveryFailureEvenOnLaterRuns) {
  StoreLetter("Q");
  FailNth("RegisterEventSourceA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Sim::Windows.Events.empty());
  ASSERT_EQ(Sim::Windows.Boxes.size(), 1u);
  EXPECT_EQ(Sim::Windows.Boxes[0].Text, "Exception: The drive letter setting in registry is invalid");
  EXPECT_TRUE(Sim::KeyExists(StateKey));
}

}  // namespace
