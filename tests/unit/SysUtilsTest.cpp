// The system's text for a status code, as failures carry it.
#include "RunFixture.h"

namespace {

TEST(SysErrorMessage, TrimsTrailingBreaksSpacesAndPeriods) {
  const std::pair<DWORD, std::string> Cases[] = {
      {ERROR_ACCESS_DENIED, "Access is denied"},
      {1000, "  Trailing spaces and periods"},
      {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application"},  // the insert stays literal
      {4242, ""},                                                     // no text for this code
  };
  for (const auto& [Code, Text] : Cases) {
    Sim::Reset();
    EXPECT_EQ(SysErrorMessage(Code), Text) << "code " << Code;
    ASSERT_EQ(Sim::Windows.Calls.size(), 1u);
    EXPECT_EQ(Sim::Windows.Calls[0].Args,
              "flags=0x3200 id=" + std::to_string(Code) + " lang=0 size=256");
  }
}

TEST(IntToHex, UpperCaseAndNeverCut) {
  EXPECT_EQ(IntToHex(0xC0000005, 8), "C0000005");
  EXPECT_EQ(IntToHex(0x401A2B, 8), "00401A2B");
  EXPECT_EQ(IntToHex(0, 8), "00000000");
  EXPECT_EQ(IntToHex(0x1F, 0), "1F");
  EXPECT_EQ(IntToHex(0x123456789ABCDEF, 8), "123456789ABCDEF");
  EXPECT_EQ(PointerToHex(nullptr), std::string(2 * sizeof(void*), '0'));
}

TEST(ExceptionClasses, ReportTheirOwnNames) {
  const std::pair<std::string, std::string> Names[] = {
      {Exception("").ClassName(), "Exception"},   {ERegistry("").ClassName(), "ERegistry"},
      {ENet_exe("").ClassName(), "ENet_exe"},     {EFCreateError("").ClassName(), "EFCreateError"},
      {EWriteError("").ClassName(), "EWriteError"}, {EResNotFound("").ClassName(), "EResNotFound"},
  };
  for (const auto& [Actual, Expected] : Names) EXPECT_EQ(Actual, Expected);
  try {
    throw ENet_exe("caught as the base");
  } catch (const Exception& Failure) {
    EXPECT_STREQ(Failure.ClassName(), "ENet_exe");
    EXPECT_EQ(Failure.Message, "caught as the base");
  }
}

}  // namespace
