// Board model and revision from /proc/cpuinfo texts.
#include "dma_cpuinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hands cpuinfo texts to wpp::ParseCpuinfo through an in-memory stream and checks either the board
// fields or the error it returns. The helper copies the text because fmemopen wants a writable
// buffer, and the copy outlives the stream. A null error pointer means success, so tests look at
// it before they trust the other fields.
wpp::CpuinfoBoard Parse(const std::string& text) {
  std::string copy = text;
  FILE* f = fmemopen(copy.data(), copy.size(), "r");
  if (f == nullptr)
    ADD_FAILURE() << "fmemopen";
  const wpp::CpuinfoBoard b = wpp::ParseCpuinfo(f);
  fclose(f);
  return b;
}

struct BoardCase {
  const char* name;
  std::string text;
  // The expected revision is the last two hex digits of the code: a02082 gives 0x82 and 9000c1
  // gives 0xc1.
  int model, revision, gpioCfg;
  bool bcm2711;
};

void PrintTo(const BoardCase& c, std::ostream* os) {
  *os << c.name;
}

class CpuinfoBoardTest : public testing::TestWithParam<BoardCase> {};

TEST_P(CpuinfoBoardTest, Detects) {
  const BoardCase& c = GetParam();
  const wpp::CpuinfoBoard b = Parse(c.text);
  // The message is streamed only when the assertion fails, which is when the pointer is not null.
  ASSERT_EQ(b.error, nullptr) << b.error;
  EXPECT_EQ(b.board_model, c.model);
  EXPECT_EQ(b.revision, c.revision);
  EXPECT_EQ(b.gpio_cfg, c.gpioCfg);
  EXPECT_EQ(b.names_bcm2711, c.bcm2711);
}

// Records that must be skipped before the Hardware line is found.
const char* kProc = "processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n";

// The Rev cases sit on the borders of gpio_cfg: revisions 2 and 3 give 1, 4 to 15 give 2, and 16
// and up give 3. Capitals and KeyPrefix show that a key is matched by its beginning and without
// regard to case. When a record is repeated the later one counts, and BCM2708 wins over another
// chip name on the same line, giving model 1.
INSTANTIATE_TEST_SUITE_P(
    Boards, CpuinfoBoardTest,
    testing::Values(
        BoardCase{"Pi3", std::string(kProc) + "Hardware\t: BCM2835\nRevision\t: a02082\n", 2, 0x82,
                  3, false},
        BoardCase{"Pi1", "Hardware\t: BCM2708\nRevision\t: 000e\nSerial\t\t: 00000000\n", 1, 14, 2,
                  false},
        BoardCase{"Rev3", "Hardware\t: BCM2709\nRevision\t: 0003\n", 2, 3, 1, false},
        BoardCase{"Rev4", "Hardware\t: BCM2709\nRevision\t: 0004\n", 2, 4, 2, false},
        BoardCase{"Rev15", "Hardware\t: BCM2709\nRevision\t: 000f\n", 2, 15, 2, false},
        BoardCase{"Rev16", "Hardware\t: BCM2709\nRevision\t: 0010\n", 2, 16, 3, false},
        BoardCase{"Pi4", "Hardware\t: BCM2711\nRevision\t: c03111\n", 2, 0x11, 3, true},
        BoardCase{"Capitals", "HARDWARE\t: BCM2835\nREVISION\t: 9000c1\n", 2, 0xc1, 3, false},
        BoardCase{"KeyPrefix", "hardwareplatform: BCM2835\nrevisionist: 00a2\n", 2, 0xa2, 3, false},
        BoardCase{"LastRecordWins",
                  "Hardware\t: nothing\nRevision\t: 0002\nHardware\t: BCM2835\nRevision\t: "
                  "0021\n",
                  2, 0x21, 3, false},
        BoardCase{"Bcm2708BeforeOthers", "Hardware\t: BCM2708 BCM2835\nRevision\t: 0002\n", 1, 2, 1,
                  false}),
    [](const testing::TestParamInfo<BoardCase>& i) { return std::string(i.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class CpuinfoErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CpuinfoErrorTest, Rejects) {
  const wpp::CpuinfoBoard b = Parse(GetParam().text);
  ASSERT_NE(b.error, nullptr);
  // Wrapped in a string so that the text is compared and not the pointers. The trailing newline is
  // part of the message.
  EXPECT_EQ(std::string(b.error), GetParam().message);
}

// An empty text reports the missing Hardware record, so that check comes before the one for
// Revision. RevisionWithoutNewline is a good record apart from its line end, which the parser
// insists on.
INSTANTIATE_TEST_SUITE_P(
    Failures, CpuinfoErrorTest,
    testing::Values(ErrorCase{"NoHardware", "Revision\t: a02082\n",
                              "dma-pwm: No 'Hardware' record in /proc/cpuinfo\n"},
                    ErrorCase{"NoRevision", "Hardware\t: BCM2835\n",
                              "dma-pwm: No 'Revision' record in /proc/cpuinfo\n"},
                    ErrorCase{"Empty", "", "dma-pwm: No 'Hardware' record in /proc/cpuinfo\n"},
                    ErrorCase{"UnknownChip", "Hardware\t: BCM2712\nRevision\t: d04170\n",
                              "dma-pwm: Cannot parse the hardware name string\n"},
                    ErrorCase{"RevisionWithoutNewline", "Hardware\t: BCM2835\nRevision\t: a02082",
                              "dma-pwm: Failed to parse Revision string\n"},
                    ErrorCase{"RevisionNotHex", "Hardware\t: BCM2835\nRevision\t: a020zz\n",
                              "dma-pwm: Failed to parse Revision string\n"},
                    ErrorCase{"RevisionZero", "Hardware\t: BCM2835\nRevision\t: 0000\n",
                              "dma-pwm: Invalid board Revision\n"}),
    [](const testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(CpuinfoLongLineTest, LongLinesArriveInPiecesOf127) {
  // The piece after the first 127 characters starts with "Hardware" and counts as a record.
  const std::string text = std::string(127, 'x') + "Hardware: BCM2835\nRevision\t: 0002\n";
  const wpp::CpuinfoBoard b = Parse(text);
  ASSERT_EQ(b.error, nullptr) << b.error;
  EXPECT_EQ(b.board_model, 2);
}

}  // namespace
