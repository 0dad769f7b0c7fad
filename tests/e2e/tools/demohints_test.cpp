// The hints scripts/demo prints for each board, run as printed against that board's daemon on
// the simulator: its "press BTN_OK" line presses BTN_OK, and nothing of the other board's
// hardware is offered.
#include <gtest/gtest.h>

#include <sstream>

#include "gpioboard.h"
#include "hidctlfixture.h"

namespace qn::e2e {
namespace {

struct Board {
  const char* name;
  const char* offered;  // a simulator command that belongs to this board
  const char* foreign;  // one that belongs to the other board only
};

class DemoHintsTest : public HidctlFixture, public ::testing::WithParamInterface<Board> {
 protected:
  void SetUp() override {
    HidctlFixture::SetUp();
    if (std::string(GetParam().name) == "gpio") {
      StartServing(GpioBoardOptions(SimSocket()));
      return;
    }
    if (!HaveExpanderBuild())
      GTEST_SKIP() << "the expander board build is not part of this tree";
    ProgramOptions options;
    options.underHwsim = true;
    options.env["QN_HWSIM_SOCKET"] = SimSocket();
    ChildProcess& server = StartProgram(ExpanderProgram(), options);
    ASSERT_TRUE(client->WaitForName(kHidName)) << server.Stderr();
  }

  // The hint line that ends in comment, without the comment.
  static std::string HintFor(const std::string& hints, const std::string& comment) {
    std::istringstream lines(hints);
    std::string line;
    while (std::getline(lines, line)) {
      const auto at = line.find("# " + comment);
      if (at != std::string::npos && at + 2 + comment.size() == line.size())
        return line.substr(0, at);
    }
    return {};
  }
};

TEST_P(DemoHintsTest, ThePressHintPressesTheButtonOnThisBoard) {
  const std::string ctl = std::string(QN_HWSIM_CTL_PATH) + " -s " + SimSocket();
  const ToolResult hints =
      RunTool({QN_DEMO_HINTS_PATH, GetParam().name, bus->Address(), ctl, "14"});
  ASSERT_EQ(hints.exitCode, 0) << hints.err;
  EXPECT_NE(hints.out.find(ctl + " " + GetParam().offered), std::string::npos) << hints.out;
  EXPECT_EQ(hints.out.find(GetParam().foreign), std::string::npos) << hints.out;

  const std::string press = HintFor(hints.out, "press BTN_OK");
  ASSERT_FALSE(press.empty()) << hints.out;
  client->Subscribe(std::string("type='signal',interface='") + kHidInterface +
                    "',member='ButtonPress'");
  const ToolResult run = RunTool({"/bin/sh", "-c", press});
  ASSERT_EQ(run.exitCode, 0) << press << "\n" << run.err;
  ASSERT_TRUE(client->WaitForSignals(1)) << press;
  EXPECT_EQ(client->Signals()[0].firstString, "BTN_OK");
}

INSTANTIATE_TEST_SUITE_P(Boards, DemoHintsTest,
                         ::testing::Values(Board{"gpio", "dma-wave 14", "mcp-"},
                                           Board{"expander", "mcp-olat-log", "gpio-set"}),
                         [](const ::testing::TestParamInfo<Board>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qn::e2e
