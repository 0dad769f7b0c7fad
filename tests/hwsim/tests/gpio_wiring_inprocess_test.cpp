// The wiring profiles: the simulator puts a board's button lines at their idle levels itself.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/device.h"
#include "gpio/gpio_input.h"
#include "hwsim_client.h"

namespace qnhwsim {
namespace {

std::string External(unsigned line) {
  const std::string reply = RunCommand("gpio-get " + std::to_string(line));
  return Client::Fields(reply)["external"];
}

// The GPIO board's circuit, written out: the home button on line 7 reads 1 while pressed and
// rests at 0; the seven others are pulled up and close their lines to ground.
const std::map<unsigned, std::string> kGpioBoardIdle = {
    {7, "0"}, {8, "1"}, {9, "1"}, {10, "1"}, {11, "1"}, {12, "1"}, {16, "1"}, {17, "1"},
};

TEST(WiringTest, GpioBoardPutsEveryButtonLineAtItsIdleLevelAndNoOtherLine) {
  // Every button line starts at the level opposite to its idle one; two lines of no button at
  // levels the profile must leave alone.
  for (const auto& [line, level] : kGpioBoardIdle)
    DriveGpioInput(line, level == "0");
  DriveGpioInput(13, true);
  DriveGpioInput(18, false);

  const std::string reply = RunCommand("wiring gpio-board");
  ASSERT_EQ(reply.rfind("ok wiring=gpio-board ", 0), 0u) << reply;
  const std::string lines = Client::Fields(reply)["lines"];
  for (const auto& [line, level] : kGpioBoardIdle) {
    EXPECT_EQ(External(line), level) << "line " << line;
    EXPECT_NE(("," + lines + ",").find("," + std::to_string(line) + "=" + level + ","),
              std::string::npos)
        << line << " missing from " << lines;
  }
  EXPECT_EQ(External(13), "1");
  EXPECT_EQ(External(18), "0");
}

TEST(WiringTest, UnknownProfileOrMissingNameIsRefused) {
  EXPECT_EQ(RunCommand("wiring no-such-board"), "error unknown wiring no-such-board");
  EXPECT_EQ(RunCommand("wiring").rfind("error usage", 0), 0u);
  EXPECT_EQ(RunCommand("wiring gpio-board extra").rfind("error usage", 0), 0u);
}

}  // namespace
}  // namespace qnhwsim
