// The generator seen from outside a process: its log lines, fatal widths, the thirteenth
// pin, and what it leaves behind at exit (the simulator's exit report).
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "preload_env.h"
#include "subprocess.h"

namespace {

using namespace std::chrono_literals;

// Runs the child program once per check, with a scenario name and a board, and judges it by its
// exit status, its two output streams and the report the simulator leaves behind. Run() gathers
// all of these into one result, and ChannelReport() picks a single DMA channel's line out of the
// report. The report is complete only once the child has ended, so it is read after RunProgram()
// returns. Each test works in its own temporary directory, which is removed afterwards.
struct ChildRun {
  qnhwsim::ProgramResult result;
  std::string report;
};

class PwmProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/qn-gpio-pwm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  ChildRun Run(const std::string& scenario, const std::string& board) {
    // The name carries scenario and board, for example exit-pi3.report.
    const std::string report = dir_ + "/" + scenario + "-" + board + ".report";
    const auto env = qnhwsim::PreloadEnvironment(
        qnhwsim::ProgramBuild::kThisBuild,
        {{"QN_HWSIM_BOARD", board}, {"QN_HWSIM_REPORT", report}, {"QN_HWSIM_SOCKET", ""}});
    ChildRun run{qnhwsim::RunProgram({QN_GPIO_PWM_CHILD, scenario}, env, 120s), ""};
    // If no report was written, the stream yields nothing and the text stays empty, which then
    // fails the checks for active=0.
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    run.report = text.str();
    return run;
  }

  std::string dir_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The exit report line of a DMA channel, or "" when the channel was never touched.
std::string ChannelReport(const std::string& report, int channel) {
  std::istringstream lines(report);
  std::string line;
  // The space at the end closes the number: without it, channel 1 would also match the line of
  // channel 14.
  const std::string key = "dma-channel channel=" + std::to_string(channel) + " ";
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind(key, 0) == 0) {
      return line;
    }
  }
  return "";
}

struct BoardChannel {
  const char* board;
  int channel;
};

class PwmBoardTest : public PwmProcessTest, public ::testing::WithParamInterface<BoardChannel> {};

TEST_P(PwmBoardTest, LogsItsChannelAndStopsItAtExit) {
  const ChildRun run = Run("exit", GetParam().board);
  const std::string ch = std::to_string(GetParam().channel);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(
      Contains(run.result.err, "\n -- Creating DmaPwmGenerator using channel " + ch + " --\n"))
      << run.result.err;
  EXPECT_TRUE(Contains(run.result.err, " -- DmaPwmGenerator destroyed -- \n")) << run.result.err;
  EXPECT_TRUE(Contains(run.result.out, "DmaChannel::DeactivateChannel() ch=" + ch + "\n"))
      << run.result.out;
  const std::string line = ChannelReport(run.report, GetParam().channel);
  // A channel that was never touched gives an empty line and fails here, so it cannot pass for one
  // that was stopped.
  EXPECT_TRUE(Contains(line, "active=0")) << run.report;
}

TEST_P(PwmBoardTest, LedLeftAliveIsStoppedAtExit) {
  // The child never deletes this LED, so the LED's own destructor does not run and cannot be what
  // stops the channel.
  const ChildRun run = Run("led-exit", GetParam().board);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(Contains(run.result.err, "** PWM Output\n")) << run.result.err;
  EXPECT_TRUE(Contains(ChannelReport(run.report, GetParam().channel), "active=0")) << run.report;
}

INSTANTIATE_TEST_SUITE_P(Boards, PwmBoardTest,
                         ::testing::Values(BoardChannel{"pi3", 14}, BoardChannel{"pi4", 7},
                                           BoardChannel{"pi0", 14}, BoardChannel{"pi1", 14}),
                         [](const auto& info) { return std::string(info.param.board); });

TEST_F(PwmProcessTest, FullWidthIsAccepted) {
  const ChildRun run = Run("width-2048", "pi3");
  // The child returns 3 when SetWidth() refuses the width, so status 0 means that the call both
  // came back and returned true.
  EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
}

struct FatalCase {
  const char* scenario;
  const char* message;
};

class PwmFatalTest : public PwmProcessTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(PwmFatalTest, EndsTheProcessAndStopsTheChannel) {
  const ChildRun run = Run(GetParam().scenario, "pi3");
  const std::string message = GetParam().message;
  // The child's main() returns 0 once these calls come back, so status 1 shows that the process
  // ended inside one of them.
  EXPECT_EQ(run.result.status, 1);
  EXPECT_TRUE(Contains(run.result.out, "fatal() " + message + "\n")) << run.result.out;
  EXPECT_TRUE(Contains(run.result.out, "terminate() 0\n")) << run.result.out;
  EXPECT_TRUE(Contains(run.result.out, "DmaChannel::DeactivateChannel() ch=14\n"))
      << run.result.out;
  EXPECT_TRUE(Contains(run.result.err, message)) << run.result.err;
  EXPECT_TRUE(Contains(ChannelReport(run.report, 14), "active=0")) << run.report;
}

// 2147483648 is 2^31, which would be negative as a signed 32-bit number and pass under a plain
// upper limit. The messages are compared literally, spelling included.
INSTANTIATE_TEST_SUITE_P(Paths, PwmFatalTest,
                         ::testing::Values(FatalCase{"width-2049", "width out of range"},
                                           FatalCase{"width-2147483648", "width out of range"},
                                           FatalCase{"register-width-2049", "width out of range"},
                                           FatalCase{"thirteen-pins",
                                                     "run out of availabel slots"}),
                         [](const auto& info) {
                           std::string name = info.param.scenario;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so width-2049 becomes width_2049.
                           for (char& c : name) {
                             if (c == '-') {
                               c = '_';
                             }
                           }
                           return name;
                         });

TEST_F(PwmProcessTest, TwelvePinsFitBeforeTheThirteenthFails) {
  const ChildRun run = Run("thirteen-pins", "pi3");
  EXPECT_TRUE(Contains(run.result.out, "registered 13\n")) << run.result.out;
  EXPECT_FALSE(Contains(run.result.out, "registered 14\n")) << run.result.out;
}

}  // namespace
