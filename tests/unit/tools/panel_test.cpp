// The front panel's keys: taps, holds, letting go, the jack and quitting, on a recording board.
#include "panel.h"

#include <gtest/gtest.h>

namespace qn::panel {
namespace {

// Takes every request (unless told to refuse) and records it as "NAME down", "NAME up",
// "jack in", "jack out".
class RecordingBoard : public Board {
 public:
  // Keeps references, not copies: the panel takes the board over, and the test still reads the log
  // and flips refuse through its own variables.
  explicit RecordingBoard(std::vector<std::string>& log, bool& refuse)
      : log_(log), refuse_(refuse) {}
  BoardKind Kind() const override { return BoardKind::kExpander; }
  const char* Title() const override { return "test board"; }
  const char* Program() const override { return "test"; }
  const std::vector<PanelButton>& Buttons() const override { return buttons_; }
  bool HasJack() const override { return true; }
  void Rest(SimLink&) override {}
  bool SetButton(SimLink&, const PanelButton& button, bool down) override {
    // A refused request leaves no entry, so the log holds only what the board took.
    if (refuse_)
      return false;
    log_.push_back(button.name + (down ? " down" : " up"));
    return true;
  }
  bool SetJack(SimLink&, bool in) override {
    if (refuse_)
      return false;
    log_.push_back(in ? "jack in" : "jack out");
    return true;
  }
  LedMeasurement MeasureLed(SimLink&) override { return {}; }

 private:
  std::vector<std::string>& log_;
  bool& refuse_;
  // The order fixes the indexes the tests use: buttonStates[0] is BTN_OK and buttonStates[1] is
  // BTN_UP.
  const std::vector<PanelButton> buttons_ = {{'o', "BTN_OK", 7, true}, {'u', "BTN_UP", 8, true}};
};

class PanelTest : public ::testing::Test {
 protected:
  // The socket path leads to no simulator; whether a request succeeds is decided by RecordingBoard
  // alone.
  PanelTest()
      : panel(std::make_unique<RecordingBoard>(log, refuse), "/nonexistent/socket", "bus", "") {}

  // log and refuse must stay above panel: members are built in this order and destroyed in
  // reverse, so the board's references hold for the panel's whole life.
  std::vector<std::string> log;
  bool refuse = false;
  Panel panel;
};

TEST_F(PanelTest, ATapGoesDownAndComesUpAfterTwoHundredMilliseconds) {
  EXPECT_TRUE(panel.OnKey('o', 1000));
  EXPECT_EQ(log, std::vector<std::string>{"BTN_OK down"});
  EXPECT_TRUE(panel.State().buttonStates[0].down);
  EXPECT_EQ(panel.NextTimerMs(), 0);  // the first measurement is due at once
  panel.OnTimer(1100);
  // The release is due at 1000 + 200 = 1200, but a measurement may be due sooner, hence a bound
  // and not an exact time.
  EXPECT_LE(panel.NextTimerMs(), 1200);
  EXPECT_EQ(log.size(), 1U);
  panel.OnTimer(1200);
  EXPECT_EQ(log, (std::vector<std::string>{"BTN_OK down", "BTN_OK up"}));
  EXPECT_FALSE(panel.State().buttonStates[0].down);
  // A second tap while the first is still down does not press again.
  panel.OnKey('u', 2000);
  // Only 50 ms after the first tap, so BTN_UP is still down.
  panel.OnKey('u', 2050);
  EXPECT_EQ(log.back(), "BTN_UP down");
  // Down and up of BTN_OK and one down of BTN_UP; a repeated press would make four.
  EXPECT_EQ(log.size(), 3U);
}

TEST_F(PanelTest, ShiftHoldsUntilShiftAgainAndATapDoesNotEndTheHold) {
  panel.OnKey('O', 1000);
  EXPECT_TRUE(panel.State().buttonStates[0].held);
  panel.OnTimer(9000);  // no tap release for a held button
  panel.OnKey('o', 9100);
  // The tap at 9100 sends neither a press nor a release; only the status line answers it.
  EXPECT_EQ(log, std::vector<std::string>{"BTN_OK down"});
  EXPECT_EQ(panel.State().status, "BTN_OK is held: SHIFT+o lets go");
  panel.OnKey('O', 9200);
  EXPECT_EQ(log, (std::vector<std::string>{"BTN_OK down", "BTN_OK up"}));
  EXPECT_EQ(panel.State().status, "BTN_OK let go");
}

TEST_F(PanelTest, HoldingATappedButtonKeepsItDown) {
  panel.OnKey('o', 1000);
  panel.OnKey('O', 1050);
  // The tap's release was due at 1200. Nothing may happen at 1300, because the hold has cancelled
  // it.
  panel.OnTimer(1300);
  EXPECT_TRUE(panel.State().buttonStates[0].down);
  EXPECT_TRUE(panel.State().buttonStates[0].held);
  // Still the time of the tap, not of the hold at 1050: the button never came up in between.
  EXPECT_EQ(panel.State().buttonStates[0].downSinceMs, 1000);
  EXPECT_EQ(log, std::vector<std::string>{"BTN_OK down"});
}

TEST_F(PanelTest, SpaceLetsGoOfEverythingAndTheJackToggles) {
  panel.OnKey('O', 1000);
  panel.OnKey('U', 1000);
  panel.OnKey(' ', 2000);
  EXPECT_FALSE(panel.State().buttonStates[0].down);
  EXPECT_FALSE(panel.State().buttonStates[1].down);
  panel.OnKey('j', 3000);
  EXPECT_TRUE(panel.State().jackIn);
  panel.OnKey('j', 3100);
  EXPECT_FALSE(panel.State().jackIn);
  // The whole log is compared, so order counts: one space releases BTN_OK first, then BTN_UP.
  EXPECT_EQ(log, (std::vector<std::string>{"BTN_OK down", "BTN_UP down", "BTN_OK up", "BTN_UP up",
                                           "jack in", "jack out"}));
}

TEST_F(PanelTest, RefusedRequestsChangeNothingAndSaySo) {
  refuse = true;
  panel.OnKey('O', 1000);
  // The state follows the board's answer, not the key: a refused press leaves the button neither
  // down nor held.
  EXPECT_FALSE(panel.State().buttonStates[0].down);
  EXPECT_FALSE(panel.State().buttonStates[0].held);
  EXPECT_EQ(panel.State().status, "BTN_OK: the simulator did not take it");
  panel.OnKey('j', 1000);
  EXPECT_FALSE(panel.State().jackIn);
  EXPECT_EQ(panel.State().status, "jack: the simulator did not take it");
}

TEST_F(PanelTest, QAndCtrlCQuitOtherKeysDoNot) {
  // A false return tells the caller to quit; keys that merely do nothing return true.
  EXPECT_FALSE(panel.OnKey('q', 0));
  EXPECT_FALSE(panel.OnKey('Q', 0));
  // 3 is the byte a terminal delivers for Ctrl-C in raw mode.
  EXPECT_FALSE(panel.OnKey(3, 0));
  EXPECT_TRUE(panel.OnKey('x', 0));
  EXPECT_EQ(panel.State().status, "no button on the key 'x'");
  EXPECT_TRUE(log.empty());
}

TEST_F(PanelTest, KeepsTheNewestSignals) {
  for (size_t i = 0; i < kSignalLines + 5; ++i)
    panel.OnSignal({"ButtonPress", "n" + std::to_string(i), true});
  panel.OnSignal({"JackIn", "", false});
  ASSERT_EQ(panel.State().signals.size(), kSignalLines);
  EXPECT_EQ(panel.State().signals.back().text, "JackIn");
  // kSignalLines + 5 buttons and one jack signal are six more than fit, so n0 to n5 are gone and
  // n6 is the oldest left.
  EXPECT_EQ(panel.State().signals.front().text, "ButtonPress n6");
}

}  // namespace
}  // namespace qn::panel
