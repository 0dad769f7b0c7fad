// qn-hidctl check on both board builds, the simulator playing the operator: it reads the
// check's prompts, works the simulated buttons and jack, and answers the LED questions from what
// the simulated LED really shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "boards.h"
#include "boardtest.h"
#include "hidnames.h"
#include "simcommands.h"
#include "toolrun.h"

namespace qn::e2e {
namespace {

using std::chrono::milliseconds;

// What the simulated operator does differently from a careful one.
struct Operator {
  std::map<std::string, std::string> presses;  // asked for → the button pressed instead
  std::set<std::string> untouched;             // asked for, never pressed
  std::set<std::string> bouncing;              // its contact chatters on release
  bool plugsJack = true;
  // Stops the daemon (SIGTERM) when asked for this button, instead of pressing it.
  std::string stopDaemonAt;
  // Sends SIGINT to the check when asked for this button.
  std::string interruptAt;
  // Answers no for these colours ("red", ..., "pulse") whatever the LED shows.
  std::set<std::string> denies;
};

// The LED as the simulator shows it: each of red, green and blue on or off.
struct LedState {
  bool red = false;
  bool green = false;
  bool blue = false;
  bool operator==(const LedState& o) const {
    return red == o.red && green == o.green && blue == o.blue;
  }
};

struct CheckRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::vector<std::string> prompts;  // the operator's instructions, in order
};

class HidctlCheckTest : public BoardTestWithParam<HidBuild> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    daemon = StartDaemon(GetParam());
  }

  void TearDown() override {
    if (daemon && daemon->Process().Running()) {
      EXPECT_EQ(daemon->Stop(), 0) << daemon->Process().Stderr();
    }
    daemon.reset();
    BoardTest::TearDown();
  }

  bool Expander() const { return GetParam() == HidBuild::kExpander; }

  const BoardButton& Button(const std::string& name) const {
    return Expander() ? expander_board::Button(name) : gpio_board::Button(name);
  }

  void SetButton(const std::string& name, bool down) {
    const BoardButton& button = Button(name);
    daemon->Hwsim().Ok(Expander() ? expander_board::PressCommand(button, down)
                                  : gpio_board::PressCommand(button, down));
  }

  void Tap(const std::string& name, milliseconds held = milliseconds(120)) {
    SetButton(name, true);
    std::this_thread::sleep_for(held);
    SetButton(name, false);
  }

  // A press whose contact opens, closes again for a moment and opens: two presses long enough
  // for either build's press timer.
  void Chatter(const std::string& name) {
    Tap(name);
    std::this_thread::sleep_for(milliseconds(60));
    Tap(name, milliseconds(60));
  }

  LedState Led() {
    LedState state;
    if (Expander()) {
      const auto fields = qnhwsim::Client::Fields(daemon->Hwsim().Command(McpOutput()));
      const unsigned long olat = std::stoul(fields.at("olat"), nullptr, 0);
      state.red = (olat >> expander_board::kRedPin) & 1U;
      state.green = (olat >> expander_board::kGreenPin) & 1U;
      state.blue = (olat >> expander_board::kBluePin) & 1U;
      return state;
    }
    const auto on = [this](unsigned line) {
      const auto fields =
          qnhwsim::Client::Fields(daemon->Hwsim().Command(DmaWave(gpio_board::LedChannel(), line)));
      return fields.count("on") && std::stoi(fields.at("on")) > 0;
    };
    state.red = on(gpio_board::kRedLine);
    state.green = on(gpio_board::kGreenLine);
    state.blue = on(gpio_board::kBlueLine);
    return state;
  }

  // Whether the LED changes over a pulse's length: sampled every 50 ms for 2.5 s.
  bool LedVaries() {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
      const LedState s = Led();
      seen.insert(std::string() + (s.red ? 'r' : '-') + (s.green ? 'g' : '-') +
                  (s.blue ? 'b' : '-'));
      std::this_thread::sleep_for(milliseconds(50));
    }
    return seen.size() > 1;
  }

  // The honest answer to "is the LED <what>?" from what the simulated LED shows.
  std::string Answer(const std::string& what) {
    if (what.rfind("pulsing", 0) == 0)
      return LedVaries() ? "y\n" : "n\n";
    const std::map<std::string, LedState> colours = {{"red", {true, false, false}},
                                                     {"green", {false, true, false}},
                                                     {"blue", {false, false, true}},
                                                     {"white", {true, true, true}}};
    const auto wanted = colours.find(what);
    return wanted != colours.end() && Led() == wanted->second ? "y\n" : "n\n";
  }

  // Runs qn-hidctl check with args, acting on each of its prompts as op says, to its end.
  CheckRun RunCheck(const std::vector<std::string>& args, const Operator& op = {}) {
    ChildOptions options;
    options.argv = {HidctlProgram(), "--address", bus->Address(), "check"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdinPipe = true;
    ChildProcess check(options);
    const std::regex prompt(R"(^\[\d+/\d+\] (.*)$)");
    const std::regex press(R"(^press (\S+)$)");
    const std::regex hold(R"(^hold (\S+) for (\d+) s$)");
    const std::regex question(R"(^is the LED (.*)\? \[y/n\]$)");
    CheckRun run;
    size_t handled = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (check.Running() && std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> lines = check.StderrLines();
      if (handled == lines.size()) {
        std::this_thread::sleep_for(milliseconds(10));
        continue;
      }
      std::smatch m;
      const std::string line = lines[handled++];
      if (!std::regex_match(line, m, prompt))
        continue;
      const std::string text = m[1];
      std::smatch a;
      if (std::regex_match(text, a, press)) {
        run.prompts.push_back(text);
        const std::string asked = a[1];
        if (asked == op.stopDaemonAt) {
          EXPECT_EQ(daemon->Stop(), 0);
        } else if (asked == op.interruptAt) {
          check.Signal(SIGINT);
        } else if (op.bouncing.count(asked)) {
          Chatter(asked);
        } else if (!op.untouched.count(asked)) {
          const auto instead = op.presses.find(asked);
          Tap(instead == op.presses.end() ? asked : instead->second);
        }
      } else if (std::regex_match(text, a, hold)) {
        run.prompts.push_back(text);
        Tap(a[1], milliseconds(std::stoi(a[2]) * 1000 + 400));
      } else if (text == "plug a plug into the headphone jack") {
        run.prompts.push_back(text);
        if (op.plugsJack)
          daemon->Hwsim().Ok(McpPress(expander_board::kJackPin, true));
      } else if (text == "pull the plug out of the headphone jack" ||
                 text == "the jack reads in already: pull the plug out first") {
        run.prompts.push_back(text);
        daemon->Hwsim().Ok(McpPress(expander_board::kJackPin, false));
      } else if (std::regex_match(text, a, question)) {
        run.prompts.push_back(text);
        const std::string what = a[1];
        const bool denied = op.denies.count(what.rfind("pulsing", 0) == 0 ? "pulse" : what) > 0;
        check.WriteStdin(denied ? "n\n" : Answer(what));
      }
    }
    const auto status = check.WaitForExit();
    EXPECT_TRUE(status.has_value()) << check.Stderr();
    EXPECT_TRUE(check.WaitForStreamsClosed());
    run.exitCode = check.ExitCode();
    run.out = check.Stdout();
    run.err = check.Stderr();
    return run;
  }

  // The names of the board's buttons, in the order the check should ask for them.
  std::vector<std::string> ButtonNames() const {
    std::vector<std::string> names;
    if (Expander()) {
      for (const BoardButton& b : expander_board::kButtons)
        names.emplace_back(b.name);
    } else {
      for (const BoardButton& b : gpio_board::kButtons)
        names.emplace_back(b.name);
    }
    return names;
  }

  // The result word of an item in the text report ("BTN_OK   pass   0.3 s").
  static std::string ResultOf(const std::string& report, const std::string& item) {
    const std::regex row("(^|\n)" + item +
                         " +(pass|wrong|missing|bounced|no|shown|unanswered|"
                         "not run)( |\n|$)");
    std::smatch m;
    return std::regex_search(report, m, row) ? m[2].str() : "(no row)";
  }

  // The JSON object of an item in the JSON report.
  static std::string JsonItem(const std::string& json, const std::string& item) {
    const auto at = json.find("{\"name\":\"" + item + "\"");
    if (at == std::string::npos)
      return {};
    return json.substr(at, json.find('}', at) - at + 1);
  }

  std::unique_ptr<DaemonUnderTest> daemon;
};

TEST_P(HidctlCheckTest, EverythingWorkingPassesWithTheLedConfirmedAndEndsDark) {
  const CheckRun run = RunCheck({});
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  // Every button of the board was asked for once (in the order of the product's description,
  // which this test does not restate), then the long press, the jack on the expander board and
  // the five LED questions.
  std::vector<std::string> buttons;
  for (const std::string& name : ButtonNames())
    buttons.push_back("press " + name);
  ASSERT_GE(run.prompts.size(), buttons.size()) << run.err;
  std::vector<std::string> asked(run.prompts.begin(),
                                 run.prompts.begin() + static_cast<long>(buttons.size()));
  std::sort(asked.begin(), asked.end());
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(asked, buttons) << run.err;
  std::vector<std::string> expected;
  expected.push_back(std::string("hold BTN_ESCAPE for ") + (Expander() ? "6" : "5") + " s");
  if (Expander()) {
    expected.emplace_back("plug a plug into the headphone jack");
    expected.emplace_back("pull the plug out of the headphone jack");
  }
  for (const char* colour : {"red", "green", "blue", "white"})
    expected.push_back(std::string("is the LED ") + colour + "? [y/n]");
  expected.emplace_back("is the LED pulsing white, dark to full and back every 2 s? [y/n]");
  EXPECT_EQ(std::vector<std::string>(run.prompts.begin() + static_cast<long>(buttons.size()),
                                     run.prompts.end()),
            expected)
      << run.err;
  for (const std::string& name : ButtonNames())
    EXPECT_EQ(ResultOf(run.out, name), "pass") << run.out;
  EXPECT_EQ(ResultOf(run.out, "LED pulse"), "pass") << run.out;
  const size_t items = buttons.size() + expected.size();
  EXPECT_NE(run.out.find(std::to_string(items) + " of " + std::to_string(items) + " passed"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Led(), LedState{}) << "the check leaves the LED dark";
}

// One run with every kind of fault: two lines swapped, a button never pressed, a contact that
// chatters, a colour the operator does not see and, on the expander board, a jack never plugged.
TEST_P(HidctlCheckTest, EachFaultFailsItsOwnItemInTheJsonReport) {
  Operator op;
  op.presses = {{"BTN_UP", "BTN_DOWN"}, {"BTN_DOWN", "BTN_UP"}};
  op.untouched = {"BTN_CANCEL"};
  op.bouncing = {"BTN_OK"};
  op.denies = {"blue"};
  op.plugsJack = false;
  const CheckRun run = RunCheck({"--json", "--timeout", "1"}, op);
  EXPECT_EQ(run.exitCode, 9) << run.err;
  // One JSON object, on one line, and nothing else on standard output.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  EXPECT_NE(run.out.find("\"board\":\"" + std::string(Expander() ? "expander" : "gpio") + "\""),
            std::string::npos)
      << run.out;
  const std::string daemonName = client->NameOwner(kHidName);
  ASSERT_FALSE(daemonName.empty());
  EXPECT_NE(run.out.find("\"daemon\":\"" + daemonName + "\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"passed\":false"), std::string::npos) << run.out;
  const auto expect = [&run](const std::string& item, const std::string& fields) {
    const std::string json = JsonItem(run.out, item);
    EXPECT_NE(json.find(fields), std::string::npos) << item << ": " << json;
  };
  expect("BTN_UP", "\"result\":\"wrong\"");
  expect("BTN_UP", "\"got\":[\"BTN_DOWN\"]");
  expect("BTN_DOWN", "\"got\":[\"BTN_UP\"]");
  expect("BTN_CANCEL", "\"result\":\"missing\"");
  expect("BTN_OK", "\"result\":\"bounced\"");
  expect("BTN_ESCAPE", "\"result\":\"pass\"");
  expect("long press BTN_ESCAPE", "\"result\":\"pass\"");
  expect("LED blue", "\"result\":\"no\"");
  // The other answers came from the simulated LED itself: it showed each colour asked about.
  for (const char* item : {"LED red", "LED green", "LED white", "LED pulse"})
    expect(item, "\"result\":\"pass\"");
  if (Expander()) {
    expect("jack in", "\"result\":\"missing\"");
    expect("jack out", "\"result\":\"not run\"");
  }
}

TEST_P(HidctlCheckTest, TheDaemonStoppingMidwayEndsTheCheckWithItsReport) {
  Operator op;
  op.stopDaemonAt = "BTN_UP";
  const CheckRun run = RunCheck({"--no-led-questions"}, op);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  EXPECT_NE(run.err.find("the HID daemon left the bus"), std::string::npos) << run.err;
  EXPECT_EQ(ResultOf(run.out, "BTN_ESCAPE"), "pass") << run.out;
  EXPECT_EQ(ResultOf(run.out, "BTN_UP"), "not run") << run.out;
  EXPECT_EQ(ResultOf(run.out, "LED red"), "not run") << run.out;
  EXPECT_NE(run.out.find("The check ended early: the HID daemon left the bus"), std::string::npos)
      << run.out;
}

TEST_P(HidctlCheckTest, CtrlCEndsTheCheckWithTheLedDark) {
  Operator op;
  op.interruptAt = "BTN_UP";
  const CheckRun run = RunCheck({"--no-led-questions"}, op);
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.out.find("The check ended early: stopped by Ctrl-C (SIGINT)"), std::string::npos)
      << run.out;
  // The check lit the LED for the step it was waiting at; it is dark again.
  EXPECT_EQ(Led(), LedState{});
}

INSTANTIATE_TEST_SUITE_P(Builds, HidctlCheckTest,
                         ::testing::Values(HidBuild::kGpio, HidBuild::kExpander),
                         [](const auto& info) { return std::string(BuildName(info.param)); });

// A jack that reads in at the start: only the expander board has one.
class HidctlCheckJackTest : public HidctlCheckTest {};

TEST_P(HidctlCheckJackTest, AJackAlreadyInIsPulledOutFirst) {
  daemon->Hwsim().Ok(McpPress(expander_board::kJackPin, true));
  const CheckRun run = RunCheck({"--no-led-questions"});
  EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
  // Without questions the LED items are shown, and count as passed.
  EXPECT_EQ(ResultOf(run.out, "LED blue"), "shown") << run.out;
  EXPECT_NE(std::find(run.prompts.begin(), run.prompts.end(),
                      "the jack reads in already: pull the plug out first"),
            run.prompts.end())
      << run.err;
  EXPECT_EQ(ResultOf(run.out, "jack in"), "pass") << run.out;
  EXPECT_EQ(ResultOf(run.out, "jack out"), "pass") << run.out;
}

INSTANTIATE_TEST_SUITE_P(Expander, HidctlCheckJackTest, ::testing::Values(HidBuild::kExpander),
                         [](const auto& info) { return std::string(BuildName(info.param)); });

}  // namespace
}  // namespace qn::e2e
