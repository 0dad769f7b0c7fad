// The monitor's lines: local and UTC times, text and JSON, and received text kept harmless.
#include "signalformat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qn::hidctl {
namespace {

using qn::tools::HidSignal;

// 2026-12-24 09:15:03.123456789 UTC
constexpr timespec kWhen{1798103703, 123456789};

// Fixes the time zone of the process for each test and restores the previous one afterwards, so
// the local times expected here hold on any machine.
class SignalFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    savedTz_ = tz ? tz : "";
    // An unset TZ and an empty one mean different things to the C library, so the restore must
    // tell them apart.
    hadTz_ = tz != nullptr;
    // POSIX counts the offset westwards: CET-1 is one hour ahead of UTC, without summer time.
    setenv("TZ", "CET-1", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(SignalFormatTest, TimesCarryMillisecondsAndTheirZone) {
  // The 123456789 ns are cut to 123 ms.
  EXPECT_EQ(UtcTimestamp(kWhen), "2026-12-24T09:15:03.123Z");
  EXPECT_EQ(LocalTimestamp(kWhen), "2026-12-24T10:15:03.123+01:00");
}

TEST_F(SignalFormatTest, TextAndJsonLinesWithAndWithoutAButton) {
  const HidSignal press{"ButtonPress", "BTN_OK", true};
  const HidSignal jack{"JackIn", "", false};
  EXPECT_EQ(FormatSignalText(kWhen, press), "2026-12-24T10:15:03.123+01:00 ButtonPress BTN_OK");
  EXPECT_EQ(FormatSignalText(kWhen, jack), "2026-12-24T10:15:03.123+01:00 JackIn");
  EXPECT_EQ(FormatSignalJson(kWhen, press),
            R"({"time":"2026-12-24T09:15:03.123Z","signal":"ButtonPress","button":"BTN_OK"})");
  // Without a button the key is left out, not sent as an empty string.
  EXPECT_EQ(FormatSignalJson(kWhen, jack),
            R"({"time":"2026-12-24T09:15:03.123Z","signal":"JackIn"})");
}

TEST_F(SignalFormatTest, ReceivedTextCannotBreakTheLineOrDriveTheTerminal) {
  const HidSignal odd{"ButtonPress", "a\"b\\c\nd\x1b[2Je\x7f", true};
  // In text each control byte, 0x7f included, becomes a question mark, while quotes and
  // backslashes stay; JSON escapes them all and loses nothing.
  EXPECT_EQ(FormatSignalText(kWhen, odd),
            "2026-12-24T10:15:03.123+01:00 ButtonPress a\"b\\c?d?[2Je?");
  EXPECT_EQ(
      FormatSignalJson(kWhen, odd),
      R"({"time":"2026-12-24T09:15:03.123Z","signal":"ButtonPress","button":"a\"b\\c\nd\u001b[2Je\u007f"})");
  EXPECT_EQ(JsonString("\t\r\x01"), R"("\t\r\u0001")");
  // Bytes above 0x7f (UTF-8, which the bus guarantees) pass unchanged.
  EXPECT_EQ(JsonString("\xc3\xa9"), "\"\xc3\xa9\"");
}

}  // namespace
}  // namespace qn::hidctl
