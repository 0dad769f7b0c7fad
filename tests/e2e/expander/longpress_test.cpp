// Long presses on the expander take 6 s and are reported only while the expander still reads
// the button pressed. Each case sleeps, so each is its own ctest entry.
#include <thread>

#include "expanderfixture.h"

namespace qn::e2e {
namespace {

class LongPressTest : public ExpanderFixture {
 protected:
  void SetUp() override {
    ExpanderFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    StartServing();
    ASSERT_TRUE(WaitSignals(1));  // the initial JackOut
  }
};

TEST_F(LongPressTest, HoldingBtnUpSixSecondsGivesLongPressAndNoPressAtRelease) {
  PressRead(8, true);
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->WaitForSignals(3, std::chrono::seconds(10)));
  const auto elapsed = std::chrono::steady_clock::now() - pressed;
  EXPECT_EQ(SignalTexts(),
            (std::vector<std::string>{"JackOut", "ButtonDown:BTN_UP", "ButtonLongPress:BTN_UP"}));
  EXPECT_GE(elapsed, std::chrono::milliseconds(5900));
  EXPECT_TRUE(syslog->WaitForLine("LONG PRESS  : BTN_UP"));
  Press(8, false);
  ASSERT_TRUE(WaitSignals(4));
  client->Drain(std::chrono::milliseconds(200));
  EXPECT_EQ(SignalTexts().back(), "ButtonUp:BTN_UP");
  EXPECT_EQ(SignalTexts().size(), 4u) << "the release after a long press is no short press";
}

TEST_F(LongPressTest, NoLongPressWhenTheExpanderNoLongerReadsTheButton) {
  PressRead(8, true);
  ASSERT_TRUE(WaitSignals(2));
  // Noise, then the release inside the hold-off: the timer still holds the press, the expander
  // reads the button up.
  Sim("mcp-input A 0xF0");
  ASSERT_TRUE(syslog->WaitForLine("!!! Input Noise !!! (Timeout: 400ms)"));
  Press(8, false);
  Sim("mcp-input A z");
  client->Drain(std::chrono::milliseconds(7000));
  EXPECT_EQ(SignalTexts(), (std::vector<std::string>{"JackOut", "ButtonDown:BTN_UP"}));
  EXPECT_EQ(syslog->CountLine("LONG PRESS  : BTN_UP"), 0u);
}

}  // namespace
}  // namespace qn::e2e

namespace qn::e2e {
namespace {

TEST_F(LongPressTest, AFailedValidationReadLosesThatLongPressOnlyAndIsLogged) {
  PressRead(8, true);
  ASSERT_TRUE(WaitSignals(2));
  // With the LED dark and no edges, the next transfer is the validation read at 6 s.
  Sim("i2c-fault fail-next 1");
  ASSERT_TRUE(syslog->WaitFor(
      [](const SyslogEntry& e) {
        return e.Line().rfind("Error while validating a long press: OperationFailedException", 0) ==
               0;
      },
      std::chrono::seconds(10)));
  PressRead(8, false);
  PressRead(9, true);
  ASSERT_TRUE(client->WaitForSignals(5, std::chrono::seconds(10)));
  EXPECT_EQ(SignalTexts(),
            (std::vector<std::string>{"JackOut", "ButtonDown:BTN_UP", "ButtonUp:BTN_UP",
                                      "ButtonDown:BTN_DOWN", "ButtonLongPress:BTN_DOWN"}))
      << "the timer goes on reporting long presses";
}

}  // namespace
}  // namespace qn::e2e
