// The GPIO chip model as libgpiod's own tools see it, each run under the preload.
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hwsim_client.h"
#include "preload_env.h"
#include "subprocess.h"

namespace qnhwsim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs libgpiod's command line tools as child processes with the simulator preloaded, and checks
// their output and exit status. Tools that end by themselves go through Run, with the chip
// prepared by commands in the environment. Tools that stay up are held as a Subprocess while a
// Client talks to them over the control socket; AwaitRequested must come between the two, or a
// command could arrive before the tool holds its line. Chip state ends with its process unless the
// shared state file is turned on, so preparing commands are repeated for each run.
class GpioToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qnhwsim-gpio-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    socket_ = dir_ + "/ctl.sock";
    state_ = dir_ + "/gpio.state";
  }
  void TearDown() override {
    // Subprocess and Client objects are locals of the test bodies, so they are destroyed before
    // the directory with their socket and state file goes.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  std::vector<std::string> Env(const std::string& init = "", bool shared = false,
                               const std::string& wiring = "") const {
    // The optional variables are left out when not asked for, instead of being passed empty.
    std::map<std::string, std::string> vars{{"QN_HWSIM_SOCKET", socket_}};
    if (!init.empty())
      vars["QN_HWSIM_INIT"] = init;
    if (!wiring.empty())
      vars["QN_HWSIM_WIRING"] = wiring;
    if (shared)
      vars["QN_HWSIM_GPIO_STATE"] = state_;
    return PreloadEnvironment(ProgramBuild::kSystemTool, vars);
  }

  // Blocks until the tool ends, so it does not suit one that waits for a signal or an event.
  ProgramResult Run(const std::vector<std::string>& argv, const std::string& init = "",
                    bool shared = false) const {
    return RunProgram(argv, Env(init, shared));
  }

  // Waits until `process` has requested `line` (it does so right after start-up).
  static void AwaitRequested(Client& client, unsigned line, const Subprocess& process) {
    // Polls every 10 ms for up to 30 s. The assertion returns from this function alone, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Client::Fields(client.Ok("gpio-get " + std::to_string(line)))["used"] != "1") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << process.Stderr();
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string dir_;
  std::string socket_;
  std::string state_;
};

// The profile is in place before the program's main, and before the commands of
// QN_HWSIM_INIT, which may press a button of it; an unknown profile is said on stderr.
TEST_F(GpioToolsTest, WiringProfileFromTheEnvironmentSetsTheIdleLevelsBeforeInit) {
  const std::vector<std::string> get = {"gpioget", "gpiochip0", "7",  "8",  "9",
                                        "10",      "11",        "12", "16", "17"};
  ProgramResult idle = RunProgram(get, Env("", false, "gpio-board"));
  ASSERT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.out, "0 1 1 1 1 1 1 1\n");
  ProgramResult pressed = RunProgram(get, Env("gpio-set 17 0", false, "gpio-board"));
  ASSERT_EQ(pressed.status, 0) << pressed.err;
  EXPECT_EQ(pressed.out, "0 1 1 1 1 1 1 0\n");
  ProgramResult unknown = RunProgram({"gpioget", "gpiochip0", "8"}, Env("", false, "no-board"));
  EXPECT_EQ(unknown.out, "0\n");
  EXPECT_THAT(unknown.err, HasSubstr("QN_HWSIM_WIRING 'wiring no-board': error unknown wiring"));
}

// The exact comparison also shows that no second chip is listed.
TEST_F(GpioToolsTest, GpiodetectListsOneChipWithItsLabel) {
  ProgramResult r = Run({"gpiodetect"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "gpiochip0 [pinctrl-bcm2835] (54 lines)\n");
}

TEST_F(GpioToolsTest, GpioinfoShowsNamedUnusedInputs) {
  ProgramResult r = Run({"gpioinfo", "gpiochip0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("gpiochip0 - 54 lines:"));
  EXPECT_THAT(r.out, HasSubstr("line   0:      \"GPIO0\"       unused   input  active-high"));
  EXPECT_THAT(r.out, HasSubstr("line  53:     \"GPIO53\"       unused   input  active-high"));
  EXPECT_THAT(r.out, Not(HasSubstr("[used]")));
}

// Both runs prepare the same physical levels, low on 20 and high on 21; with -l the tool must
// print them inverted, "1 0" for "0 1".
TEST_F(GpioToolsTest, GpiogetReadsTheDrivenLevelsWithAndWithoutActiveLow) {
  ProgramResult plain = Run({"gpioget", "gpiochip0", "20", "21"}, "gpio-set 21 1");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "0 1\n");
  ProgramResult inverted = Run({"gpioget", "-l", "gpiochip0", "20", "21"}, "gpio-set 21 1");
  ASSERT_EQ(inverted.status, 0) << inverted.err;
  EXPECT_EQ(inverted.out, "1 0\n");
}

TEST_F(GpioToolsTest, GpiosetDrivesOutputsSeenThroughGpioGet) {
  // With --mode=signal the tool keeps its lines until a signal comes. In the default mode it would
  // exit at once, and there would be no process left to ask.
  Subprocess gpioset({"gpioset", "--mode=signal", "gpiochip0", "22=1", "23=0", "24=1"}, Env());
  Client client(socket_);
  // gpioset asks for its lines in one request, so once 24 is used, 22 and 23 are set too.
  ASSERT_NO_FATAL_FAILURE(AwaitRequested(client, 24, gpioset));
  auto line22 = Client::Fields(client.Ok("gpio-get 22"));
  EXPECT_EQ(line22["level"], "1");
  EXPECT_EQ(line22["direction"], "output");
  EXPECT_EQ(line22["consumer"], "gpioset");
  EXPECT_EQ(Client::Fields(client.Ok("gpio-get 23"))["level"], "0");
  EXPECT_EQ(Client::Fields(client.Ok("gpio-get 24"))["level"], "1");
}

TEST_F(GpioToolsTest, GpiosetActiveLowInvertsThePhysicalLevel) {
  // The tool's 1 is a logical value, so with -l the physical level must be 0.
  Subprocess gpioset({"gpioset", "--mode=signal", "-l", "gpiochip0", "25=1"}, Env());
  Client client(socket_);
  ASSERT_NO_FATAL_FAILURE(AwaitRequested(client, 25, gpioset));
  auto line = Client::Fields(client.Ok("gpio-get 25"));
  EXPECT_EQ(line["level"], "0");
  EXPECT_EQ(line["flags"], "active-low");
}

TEST_F(GpioToolsTest, GpiomonSeesAnInputToggledFromTheControlSide) {
  Subprocess gpiomon({"gpiomon", "--num-events=2", "gpiochip0", "17"}, Env());
  Client client(socket_);
  ASSERT_NO_FATAL_FAILURE(AwaitRequested(client, 17, gpiomon));
  client.Ok("gpio-set 17 1");
  client.Ok("gpio-set 17 1");  // no change, no event
  client.Ok("gpio-set 17 0");
  // The count proves that the repeated set made no event: had it made one, gpiomon would have
  // stopped after two events without printing the fall. A wait that runs out gives an empty
  // optional, which does not equal exit status 0.
  ASSERT_EQ(gpiomon.Wait(60s), std::optional<int>(0)) << gpiomon.Stderr();
  std::string out = gpiomon.Stdout();
  size_t rising = out.find("event:  RISING EDGE offset: 17");
  size_t falling = out.find("event: FALLING EDGE offset: 17");
  ASSERT_NE(rising, std::string::npos) << out;
  ASSERT_NE(falling, std::string::npos) << out;
  EXPECT_LT(rising, falling);
}

TEST_F(GpioToolsTest, GpiomonReportsLogicalEdgesOfAnActiveLowLine) {
  // One physical rise is sent while the tool listens for falling edges alone, so it can end only
  // if the edge is inverted before it is filtered.
  Subprocess gpiomon({"gpiomon", "-l", "--num-events=1", "--falling-edge", "gpiochip0", "18"},
                     Env());
  Client client(socket_);
  ASSERT_NO_FATAL_FAILURE(AwaitRequested(client, 18, gpiomon));
  client.Ok("gpio-set 18 1");  // physical rise: a logical falling edge
  ASSERT_EQ(gpiomon.Wait(60s), std::optional<int>(0)) << gpiomon.Stderr();
  EXPECT_THAT(gpiomon.Stdout(), HasSubstr("event: FALLING EDGE offset: 18"));
}

// The hold comes from an environment command, not from another process. The third run releases it
// again in the same list, where a semicolon separates the commands.
TEST_F(GpioToolsTest, LineHeldByAnotherConsumerIsBusyAndShownUsed) {
  ProgramResult get = Run({"gpioget", "gpiochip0", "7"}, "gpio-hold 7 spi0");
  EXPECT_NE(get.status, 0);
  EXPECT_THAT(get.err, HasSubstr("Device or resource busy"));

  ProgramResult info = Run({"gpioinfo", "gpiochip0"}, "gpio-hold 7 spi0");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("\"GPIO7\"       \"spi0\"   input  active-high [used]"));

  ProgramResult released = Run({"gpioget", "gpiochip0", "7"}, "gpio-hold 7 spi0; gpio-release 7");
  EXPECT_EQ(released.status, 0) << released.err;
}

// An absent chip leaves gpiodetect with nothing to print, while gpioinfo, which names the chip,
// must fail. The last run takes the chip away and brings it back before the tool starts.
TEST_F(GpioToolsTest, AbsentChipIsNotFound) {
  ProgramResult detect = Run({"gpiodetect"}, "gpio-chip absent");
  EXPECT_EQ(detect.out, "");
  ProgramResult info = Run({"gpioinfo", "gpiochip0"}, "gpio-chip absent");
  EXPECT_NE(info.status, 0);
  EXPECT_THAT(info.err, HasSubstr("No such file or directory"));
  ProgramResult back = Run({"gpiodetect"}, "gpio-chip absent; gpio-chip present");
  EXPECT_EQ(back.out, "gpiochip0 [pinctrl-bcm2835] (54 lines)\n");
}

TEST_F(GpioToolsTest, SharedStateShowsAnotherProcessesRequestUntilItEnds) {
  Subprocess holder({"gpioset", "--mode=signal", "gpiochip0", "12=1"}, Env("", true));
  Client client(socket_);
  ASSERT_NO_FATAL_FAILURE(AwaitRequested(client, 12, holder));
  // A second process, with its own control socket, sees the line through the file.
  std::map<std::string, std::string> vars{{"QN_HWSIM_GPIO_STATE", state_}};
  // The socket variable is left out on purpose, as the path in socket_ is in use by the holder.
  auto env = PreloadEnvironment(ProgramBuild::kSystemTool, vars);
  ProgramResult busy = RunProgram({"gpioinfo", "gpiochip0"}, env);
  ASSERT_EQ(busy.status, 0) << busy.err;
  EXPECT_THAT(busy.out, HasSubstr("\"GPIO12\"    \"gpioset\"  output  active-high [used]"));

  // Killed without a chance to close: its lines count as free once it is gone.
  holder.Signal(SIGKILL);
  // The process must be gone before the next look, because its lines count as used while it lives.
  ASSERT_TRUE(holder.Wait(30s).has_value());
  ProgramResult freed = RunProgram({"gpioinfo", "gpiochip0"}, env);
  ASSERT_EQ(freed.status, 0) << freed.err;
  // The request is gone but the direction stays: the line is unused and still an output.
  EXPECT_THAT(freed.out, HasSubstr("\"GPIO12\"       unused  output  active-high"));
  EXPECT_THAT(freed.out, Not(HasSubstr("[used]")));
}

TEST_F(GpioToolsTest, SharedStateIsFreedByAnOrderlyExit) {
  // Without --mode=signal gpioset sets the line and exits by itself, the orderly counterpart of
  // the kill in the test before.
  ProgramResult set = Run({"gpioset", "gpiochip0", "13=1"}, "", true);
  ASSERT_EQ(set.status, 0) << set.err;
  ProgramResult info = Run({"gpioinfo", "gpiochip0"}, "", true);
  EXPECT_THAT(info.out, Not(HasSubstr("[used]")));
  // The level the line was left at is still there for the next process.
  Subprocess host({"sleep", "120"}, Env("", true));
  // The sleep command uses no GPIO; it is a process that stays up to carry the simulator and
  // answer on the socket.
  Client client(socket_);
  auto line = Client::Fields(client.Ok("gpio-get 13"));
  EXPECT_EQ(line["used"], "0");
  EXPECT_EQ(line["level"], "1");
}

TEST_F(GpioToolsTest, CommandsRejectBadArguments) {
  Subprocess host({"sleep", "120"}, Env());
  Client client(socket_);
  // The list mixes offsets past 53, a level other than 0 or 1, a word in place of a number,
  // missing arguments, and unknown choices and commands.
  const char* bad[] = {"gpio-set 54 1",  "gpio-set 3 2",     "gpio-set x 1",   "gpio-get",
                       "gpio-get 99",    "gpio-hold 3",      "gpio-release 3", "gpio-chip maybe",
                       "gpio-clock tai", "gpio-frobnicate 1"};
  for (const char* command : bad) {
    EXPECT_EQ(client.Command(command).rfind("error", 0), 0u) << command;
  }
  // Offsets may be given in hex: 0x1f is 31, and the reply shows it in decimal. The second hold
  // then names the same line as 31 and is refused because the first still stands.
  EXPECT_EQ(client.Ok("gpio-hold 0x1f spi"), "ok line=31 consumer=spi");
  EXPECT_EQ(client.Command("gpio-hold 31 other"), "error busy");
}

}  // namespace
}  // namespace qnhwsim
