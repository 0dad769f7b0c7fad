// Which board revision codes the host library stand-in takes for a Pi 4 class board.
#include "bcm_host_revision.h"

#include <gtest/gtest.h>

namespace {

struct RevisionCase {
  const char* board;
  uint32_t revision;
  bool bcm2711;
};

void PrintTo(const RevisionCase& c, std::ostream* os) {
  *os << c.board;
}

class RevisionTest : public testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionTest, Bcm2711FromTheProcessorField) {
  EXPECT_EQ(bcm_host_revision::IsBcm2711(GetParam().revision), GetParam().bcm2711)
      << std::hex << GetParam().revision;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, RevisionTest,
    testing::Values(RevisionCase{"Pi4B", 0xc03111, true}, RevisionCase{"Pi400", 0xc03130, true},
                    RevisionCase{"Cm4", 0xa03140, true}, RevisionCase{"Cm4s", 0xa03150, true},
                    RevisionCase{"Pi3B", 0xa02082, false}, RevisionCase{"Pi0", 0x900093, false},
                    RevisionCase{"Zero2W", 0x902120, false}, RevisionCase{"Pi5", 0xc04170, false},
                    // Old-style codes are plain numbers whose bits mean nothing.
                    RevisionCase{"OldStyle", 0x003000, false}),
    [](const testing::TestParamInfo<RevisionCase>& i) { return std::string(i.param.board); });

}  // namespace
