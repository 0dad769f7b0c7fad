// Board detection and the host library stand-in on every simulated board profile.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

using dmatest::SimTest;

// The expected replies to the probe's detect and host commands, without the leading "ok" and the
// line end, which the test adds.
struct ProfileCase {
  const char* board;
  const char* detect;
  const char* host;
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
  *os << c.board;
}

class DetectTest : public SimTest, public testing::WithParamInterface<ProfileCase> {};

TEST_P(DetectTest, DescribesTheBoard) {
  // Both commands run in one child process, so the two descriptions are of the same simulated
  // board.
  const auto r = Run(GetParam().board, {"detect", "host"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared, so an extra line from either command fails the case too.
  EXPECT_EQ(r.out, std::string("ok ") + GetParam().detect + "\nok " + GetParam().host + "\n");
  EXPECT_EQ(r.err, "");
}

// The peripheral physical base is the same on the four boards, while the other values vary: pi0
// and pi1 share their addresses but differ in model, gpio_cfg and mem_flag, and pi4 alone has the
// 750 MHz clock and the pi4 flag.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DetectTest,
    testing::Values(
        ProfileCase{"pi0",
                    "board_model=2 gpio_cfg=3 plldfreq_mhz=500 periph_virt_base=0x20000000 "
                    "periph_phys_base=0x7e000000 dram_phys_base=0x40000000 mem_flag=0x00000004 "
                    "pi4=0",
                    "pi4=0 periph=0x20000000 sdram=0x40000000"},
        ProfileCase{"pi1",
                    "board_model=1 gpio_cfg=2 plldfreq_mhz=500 periph_virt_base=0x20000000 "
                    "periph_phys_base=0x7e000000 dram_phys_base=0x40000000 mem_flag=0x0000000c "
                    "pi4=0",
                    "pi4=0 periph=0x20000000 sdram=0x40000000"},
        ProfileCase{"pi3",
                    "board_model=2 gpio_cfg=3 plldfreq_mhz=500 periph_virt_base=0x3f000000 "
                    "periph_phys_base=0x7e000000 dram_phys_base=0xc0000000 mem_flag=0x00000004 "
                    "pi4=0",
                    "pi4=0 periph=0x3f000000 sdram=0xc0000000"},
        ProfileCase{"pi4",
                    "board_model=2 gpio_cfg=3 plldfreq_mhz=750 periph_virt_base=0xfe000000 "
                    "periph_phys_base=0x7e000000 dram_phys_base=0xc0000000 mem_flag=0x00000004 "
                    "pi4=1",
                    "pi4=1 periph=0xfe000000 sdram=0xc0000000"}),
    [](const testing::TestParamInfo<ProfileCase>& i) { return std::string(i.param.board); });

TEST_F(SimTest, DetectionRunsOnce) {
  // With no descriptor left to open, a second reading of /proc/cpuinfo would be fatal.
  const auto r = Run("pi3", {"detect", "nofile", "detect"});
  // A second detection that opened the file would end the process with a fatal error, so status 0
  // already shows that the first result was kept.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string line =
      "ok board_model=2 gpio_cfg=3 plldfreq_mhz=500 periph_virt_base=0x3f000000 "
      "periph_phys_base=0x7e000000 dram_phys_base=0xc0000000 mem_flag=0x00000004 pi4=0\n";
  // The bare "ok" in the middle is the reply to nofile. The two descriptions around it must be
  // identical.
  EXPECT_EQ(r.out, line + "ok\n" + line);
}

}  // namespace
