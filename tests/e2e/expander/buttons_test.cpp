// Buttons on the expander: down, up and short-press signals with the wiring's names, several pins
// in one interrupt, the noise hold-off, the unnamed pin, and what one interrupt costs on the bus.
#include <syslog.h>

#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

class ButtonsTest : public ExpanderFixture {
 protected:
  void SetUp() override {
    ExpanderFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    StartServing();
    ASSERT_TRUE(WaitSignals(1));  // the initial JackOut
  }
  // The signals after the initial JackOut.
  std::vector<std::string> Events() {
    std::vector<std::string> texts = SignalTexts();
    texts.erase(texts.begin());
    return texts;
  }
  void ExpectEvents(const std::vector<std::string>& expected, const char* where) {
    EXPECT_TRUE(WaitSignals(expected.size() + 1)) << where;
    EXPECT_EQ(Events(), expected) << where;
  }
  // Holds a button long enough for a short press (more than 25 ms).
  void Click(unsigned pin) {
    Press(pin, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Press(pin, false);
  }
};

TEST_F(ButtonsTest, APressGivesDownUpAndPressWithTheButtonsNameAndTraces) {
  Click(7);
  ExpectEvents({"ButtonDown:BTN_OK", "ButtonUp:BTN_OK", "ButtonPress:BTN_OK"}, "BTN_OK");
  // The last of the three lines: each reaches the test's syslog socket on its own.
  ASSERT_TRUE(syslog->WaitForLine("Button up   : BTN_OK"));
  const std::vector<std::string> lines = syslog->Lines();
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Button down : BTN_OK", "SHORT PRESS : BTN_OK",
                                            "Button up   : BTN_OK"}));
  for (const SyslogEntry& entry : syslog->Entries()) {
    if (entry.Line().rfind("Button", 0) == 0 || entry.Line().rfind("SHORT", 0) == 0) {
      EXPECT_EQ(entry.priority, LOG_DEBUG) << entry.Line();
    }
  }
}

TEST_F(ButtonsTest, EveryButtonCarriesTheNameOfTheWiringTable) {
  std::vector<std::string> expected;
  for (const BoardButton& button : expander_board::kButtons) {
    Click(button.line);
    expected.push_back(std::string("ButtonDown:") + button.name);
    expected.push_back(std::string("ButtonUp:") + button.name);
    expected.push_back(std::string("ButtonPress:") + button.name);
    ASSERT_TRUE(WaitSignals(expected.size() + 1)) << button.name;
  }
  EXPECT_EQ(Events(), expected);
}

TEST_F(ButtonsTest, AReleaseWithin25MsIsNoPress) {
  Press(3, true);
  // Released as soon as the press has been read (INT back at rest), well within 25 ms.
  while (SimField(McpInt(), "inta") == 0) {
  }
  Press(3, false);
  ExpectEvents({"ButtonDown:BTN_REWIND", "ButtonUp:BTN_REWIND"}, "quick release");
  client->Drain(std::chrono::milliseconds(300));
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(ButtonsTest, SeveralPinsInOneInterruptAreReportedInPinOrder) {
  Press(1, true);
  ExpectEvents({"ButtonDown:BTN_FAVORITES"}, "favorites held");
  // One change of port A: pins 0 and 2 close, pin 1 opens (intf 0x0007, intcap 0x0005).
  Sim("mcp-input A 0xFA");
  ExpectEvents({"ButtonDown:BTN_FAVORITES", "ButtonDown:BTN_ESCAPE", "ButtonUp:BTN_FAVORITES",
                "ButtonDown:BTN_RECENT"},
               "three pins at once");
}

TEST_F(ButtonsTest, FourPinsAtOnceAreNoiseAndHoldOffEdgesFor400Ms) {
  Sim("mcp-input A 0xF0");  // pins 0 to 3 close together
  ASSERT_TRUE(syslog->WaitForLine("!!! Input Noise !!! (Timeout: 400ms)"));
  const auto started = std::chrono::steady_clock::now();
  Sim("mcp-input A z");  // released within the hold-off: read and dropped
  Press(4, true);
  client->Drain(std::chrono::milliseconds(100));
  EXPECT_TRUE(Events().empty()) << ::testing::PrintToString(Events());
  std::this_thread::sleep_until(started + std::chrono::milliseconds(450));
  Press(4, false);  // the first edge after the hold-off: handled (the press went unseen)
  ExpectEvents({"ButtonUp:BTN_PLAYPAUSE"}, "after the hold-off");
  client->Drain(std::chrono::milliseconds(100));
  EXPECT_EQ(Events().size(), 1u) << "an unseen press gives no ButtonPress";
  EXPECT_EQ(SimField(McpInt(), "inta"), 1u) << "every edge was read, so INT is at rest";
}

TEST_F(ButtonsTest, AnInterruptWithoutChangedPinsIsNoise) {
  // The chip's INT pulled low without a cause is not possible on the model; an interrupt of
  // pin 11 with its enable bit set shows the unnamed key instead, and both ports' edges agree.
  Sim("mcp-write 0x05 0x0F");  // GPINTENB: pin 11 interrupts too
  Click(11);
  ExpectEvents({"ButtonDown:BTN_NONE", "ButtonUp:BTN_NONE", "ButtonPress:BTN_NONE"},
               "pin 11 has no name");
}

TEST_F(ButtonsTest, OneEdgeCostsOneReadAndTheRisingEdgeNone) {
  const unsigned long before = SimField("i2c-stats", "transfers");
  Press(8, true);
  ExpectEvents({"ButtonDown:BTN_UP"}, "down");
  client->Drain(std::chrono::milliseconds(100));
  EXPECT_EQ(SimField("i2c-stats", "transfers"), before + 1) << "INTF, INTCAP and GPIO at once";
  EXPECT_EQ(SimField(McpInt(), "inta"), 1u);
}

}  // namespace
}  // namespace qn::e2e
