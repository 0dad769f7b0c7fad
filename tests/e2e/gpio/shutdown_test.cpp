// Stopping qn-hid-server on the simulated board: SIGTERM and SIGINT while serving and while
// pulsing, the LED dark at exit, and buttons pressed without pause while the stop comes.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpioboardtest.h"

namespace qn::e2e {
namespace {

using std::chrono::milliseconds;

// Runs the daemon on a simulated board, ends it with a signal and compares its exit code and
// standard error with the expected lines. StopTest extends the expected list as it makes its
// request, appends the stop lines, and reads the simulator's report once the daemon's streams have
// closed. The other tests run a ButtonHammer beside the test thread: it has its own simulator
// client and goes on pressing until it is destroyed or that connection fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct StopCase {
  const char* name;
  int signal;
  bool pulsing;
};

class StopTest : public GpioBoardTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, ClearsTheLedStopsInOrderAndExitsZero) {
  const StopCase& c = GetParam();
  StartBoard();
  std::vector<std::string> expected = GpioBoardStartLines();
  if (c.pulsing) {
    ASSERT_TRUE(PulseColor(255, 255, 255, 2.0).ok);
    expected.push_back("Got pulse color request: RGB(255,255,255)");
    // A 2.0 s pulse is 32 steps of 31250 us each way, so 500 ms is about half of one rise or fall,
    // well away from the dark end.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_GT(Width(kRedLine), 0);
  } else {
    // 2047 of the 2048 steps high: the stop almost always falls inside a pulse.
    ASSERT_TRUE(SetColor(255, 255, 255).ok);
    // Lines are compared whole, so the dash and the trailing space belong to the expected text.
    expected.push_back("Got color request: RGB(255,255,255) - ");
  }
  EXPECT_EQ(StopWith(*server, c.signal), 0);
  // The exit alone is not enough: the last lines may still be in the pipe until the streams have
  // closed.
  ASSERT_TRUE(server->WaitForStreamsClosed());
  const std::vector<std::string> stop = GpioBoardStopLines();
  expected.insert(expected.end(), stop.begin(), stop.end());
  EXPECT_EQ(server->StderrLines(), expected);
  // The channel was reset and the LED's lines were given back.
  const std::string report = ReadFile(ReportFile());
  EXPECT_NE(report.find("dma-channel channel=14 active=0 state=reset"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("gpio line="), std::string::npos) << report;
  // Lit nearly the whole cycle until the stop, and left low by it.
  for (int line : {kRedLine, kGreenLine, kBlueLine}) {
    EXPECT_NE(report.find("dma-level gpio=" + std::to_string(line) + " level=0"), std::string::npos)
        << report;
  }
}

// The lambda supplies the last part of each test's name, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{"SigtermServing", SIGTERM, false},
                                           StopCase{"SigintServing", SIGINT, false},
                                           StopCase{"SigtermPulsing", SIGTERM, true},
                                           StopCase{"SigintPulsing", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Presses and releases every button, each press 12 to 30 ms long, until the daemon is gone.
class ButtonHammer {
 public:
  // The lambda copies the socket path, because the thread may still use it after the constructor's
  // argument is gone.
  explicit ButtonHammer(const std::string& socket) : thread_([this, socket] { Run(socket); }) {}
  // The flag must be set before the join, or Run would only end when its connection fails. The
  // join can take the rest of one round of presses.
  ~ButtonHammer() {
    stop_ = true;
    thread_.join();
  }
  ButtonHammer(const ButtonHammer&) = delete;
  ButtonHammer& operator=(const ButtonHammer&) = delete;
  int Presses() const { return presses_; }

 private:
  // An exception leaving a thread's function would end the whole test program, so a lost
  // connection is caught here and simply finishes the loop.
  void Run(const std::string& socket) {
    try {
      qnhwsim::Client sim(socket, kDefaultTimeout);
      for (int n = 0; !stop_; ++n) {
        const Button& b = kButtons[static_cast<size_t>(n) % kButtons.size()];
        // Three places further on, wrapping round the table: with eight buttons, n = 6 pairs index
        // 6 with index 1, so two different buttons are down together.
        const Button& other = kButtons[static_cast<size_t>(n + 3) % kButtons.size()];
        sim.Ok(GpioBoardTestAccess::Level(b.line, true));
        sim.Ok(GpioBoardTestAccess::Level(other.line, true));
        std::this_thread::sleep_for(milliseconds(12 + n % 19));
        sim.Ok(GpioBoardTestAccess::Level(b.line, false));
        sim.Ok(GpioBoardTestAccess::Level(other.line, false));
        // Counted after both releases, so a round cut short by the daemon's exit adds nothing.
        presses_ += 2;
      }
    } catch (const std::exception&) {
      // The daemon, and with it the simulator's socket, has gone.
    }
  }

  // ButtonHammer is not a fixture; deriving from one here gives it access to LevelCommand. Only
  // the static function is used, and no object is made.
  struct GpioBoardTestAccess : GpioBoardTest {
    static std::string Level(uint8_t line, bool pressed) { return LevelCommand(line, pressed); }
  };

  std::atomic<bool> stop_{false};
  std::atomic<int> presses_{0};
  // Must stay the last member: members are initialised in declaration order, and the thread reads
  // stop_ and presses_ as soon as it starts.
  std::thread thread_;
};

class StopWithButtonsTest : public GpioBoardTest,
                            public ::testing::WithParamInterface<milliseconds> {};

TEST_P(StopWithButtonsTest, SigtermWhileButtonsArePressedWithoutPauseStopsCleanly) {
  StartBoard();
  ButtonHammer hammer(SimSocket());
  std::this_thread::sleep_for(GetParam());
  // Two signals must have arrived first, which proves that presses reach the bus before the stop
  // is sent.
  ASSERT_TRUE(client->WaitForSignals(2));
  EXPECT_EQ(StopWith(*server, SIGTERM), 0);
  ASSERT_TRUE(server->WaitForStreamsClosed());
  EXPECT_GT(hammer.Presses(), 0);
  // Only short-press lines between the serving line and the stop lines, in that order.
  std::vector<std::string> lines = server->StderrLines();
  const std::vector<std::string> start = GpioBoardStartLines();
  const std::vector<std::string> stop = GpioBoardStopLines();
  // Guards the comparison below, which reads start.size() elements of lines without checking its
  // end.
  ASSERT_GE(lines.size(), start.size() + stop.size());
  EXPECT_TRUE(std::equal(start.begin(), start.end(), lines.begin()));
  size_t i = start.size();
  // rfind with position 0 matches only at the start of the line, so this steps over the presses
  // logged before the stop began.
  for (; i < lines.size() && lines[i].rfind("SHORT PRESS : ", 0) == 0; ++i) {
  }
  ASSERT_LT(i, lines.size());
  EXPECT_EQ(lines[i++], "Clearing color");
  for (; i < lines.size() && lines[i].rfind("SHORT PRESS : ", 0) == 0; ++i) {
  }
  // The first stop line was matched on its own above, because presses may still be logged right
  // after it; from here the rest must equal the stop lines from the second on.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(std::min(i, lines.size())),
                                     lines.end()),
            std::vector<std::string>(stop.begin() + 1, stop.end()))
      << server->Stderr();
  ExpectOnlyPressSignals();
}

INSTANTIATE_TEST_SUITE_P(After, StopWithButtonsTest,
                         ::testing::Values(milliseconds(300), milliseconds(700),
                                           milliseconds(1500)),
                         [](const auto& info) {
                           return std::to_string(info.param.count()) + "ms";
                         });

// Runs once, without a parameter, although the fixture can take one; GetParam() must not be called
// here.
TEST_F(StopWithButtonsTest, ButtonsColoursAndPulsesAllAtOnce) {
  StartBoard();
  int calls = 0;
  {
    // The inner scope joins the hammer before the counts are compared, so no new press can come
    // between reading the lines and the signals.
    ButtonHammer hammer(SimSocket());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
      CallResult r;
      switch (n % 4) {
        case 0:
          // Components wrap at 256 (n = 300 gives 44 and 211), and the period runs from 0.1 to 1.3
          // s in steps of 0.3.
          r = PulseColor(n % 256, 255 - n % 256, 7, 0.1 + (n % 5) * 0.3);
          break;
        case 1:
          r = PulseColor(255, 0, n % 256, 2.5);
          break;
        case 2:
          r = SetColor(n % 256, 3, 200);
          break;
        default:
          // Reached for n = 3, 7, 11 and so on: 3 and 11 clear the colour, 7 and 15 start a 0.064
          // s pulse, which is 32 steps of 1000 us each way.
          r = n % 8 == 3 ? ClearColor() : PulseColor(1, 2, 3, 0.064);
          break;
      }
      ASSERT_TRUE(r.ok) << n << ": " << r.errorName << " " << r.errorMessage;
      ++calls;
      std::this_thread::sleep_for(milliseconds(n % 7 * 5));
    }
  }
  EXPECT_GT(calls, 20);
  // Signals still under way get 300 ms to arrive, since every logged short press must have its
  // signal below.
  client->Drain(Timeout(300));
  const std::vector<std::string> lines = server->StderrLines();
  const auto shortLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("SHORT PRESS : ", 0) == 0;
  });
  EXPECT_GT(shortLines, 0);
  EXPECT_EQ(static_cast<size_t>(shortLines), ButtonSignals().size());
  ExpectOnlyPressSignals();
  EXPECT_EQ(StopWith(*server, SIGTERM), 0);
}

}  // namespace
}  // namespace qn::e2e
