// The front panel on the GPIO board, driven through tmux as a person would: it shows the LED
// colour the DMA model measures, its keys press the buttons, the bus signals appear, q and
// Ctrl-C leave it with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "gpioboard.h"
#include "panelfixture.h"

namespace qn::e2e {
namespace {

class PanelGpioTest : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    if (IsSkipped())
      return;
    StartServing(GpioBoardOptions(SimSocket()));
    StartPanel("gpio");
    ASSERT_TRUE(tmux->WaitForText("serving as")) << tmux->LastScreen();
  }

  void SetColor(int r, int g, int b) {
    const CallResult result = client->CallHid(
        "SetColor", [&](sd_bus_message* m) { sd_bus_message_append(m, "yyy", r, g, b); });
    ASSERT_TRUE(result.ok) << result.errorName << ": " << result.errorMessage;
  }
};

TEST_F(PanelGpioTest, ShowsTheMeasuredColourAndTheButtonSignalsAndQuitsWithQ) {
  EXPECT_NE(tmux->LastScreen().find("GPIO board"), std::string::npos);
  SetColor(255, 0, 128);
  EXPECT_TRUE(tmux->WaitForText("R 255  G   0  B 128  #ff0080")) << tmux->LastScreen();
  EXPECT_NE(tmux->LastScreen().find("widths 2047 0 297 of 2048 steps"), std::string::npos);
  SetColor(128, 255, 0);
  EXPECT_TRUE(tmux->WaitForText("R 128  G 255  B   0")) << tmux->LastScreen();

  tmux->SendKeys("o");
  EXPECT_TRUE(tmux->WaitForText("ButtonPress BTN_OK")) << tmux->LastScreen();
  tmux->SendKeys("u");
  EXPECT_TRUE(tmux->WaitForText("ButtonPress BTN_UP")) << tmux->LastScreen();

  tmux->SendKeys("q");
  ExpectCleanExit();
}

// The measured colour comes back through the gamma table and may differ by a step from the one
// asked for; the request the daemon took stands beside it, and a refused one does not.
TEST_F(PanelGpioTest, ShowsTheRequestedColourBesideTheMeasuredOne) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root may monitor this test bus (its policy gives others no monitor)";
  EXPECT_TRUE(tmux->WaitForText("requested: nothing yet")) << tmux->LastScreen();
  SetColor(255, 0, 16);
  EXPECT_TRUE(tmux->WaitForText("#ff0011")) << tmux->LastScreen();
  EXPECT_TRUE(tmux->WaitForText("requested    #ff0010")) << tmux->LastScreen();
  const CallResult refused = client->CallHid(
      "PulseColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 0, 0, 255, 0.01); });
  ASSERT_FALSE(refused.ok);
  const CallResult pulse = client->CallHid(
      "PulseColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 0, 255, 0, 2.5); });
  ASSERT_TRUE(pulse.ok) << pulse.errorName;
  EXPECT_TRUE(tmux->WaitForText("requested    pulse #00ff00 every 2.5 s")) << tmux->LastScreen();
  EXPECT_EQ(tmux->LastScreen().find("#0000ff"), std::string::npos) << tmux->LastScreen();
  ASSERT_TRUE(client->CallHid("ClearColor").ok);
  EXPECT_TRUE(tmux->WaitForText("requested    off")) << tmux->LastScreen();
  tmux->SendKeys("q");
  ExpectCleanExit();
}

TEST_F(PanelGpioTest, HoldingAButtonGivesALongPressAndLettingGoNothingMore) {
  tmux->SendKeys("E");
  EXPECT_TRUE(tmux->WaitForText("BTN_ESCAPE held down")) << tmux->LastScreen();
  EXPECT_TRUE(tmux->WaitForText("ButtonLongPress BTN_ESCAPE")) << tmux->LastScreen();
  tmux->SendKeys("E");
  EXPECT_TRUE(tmux->WaitForText("BTN_ESCAPE let go")) << tmux->LastScreen();
  client->Drain(std::chrono::milliseconds(300));
  EXPECT_EQ(tmux->Screen().find("ButtonPress BTN_ESCAPE"), std::string::npos);
  tmux->SendKeys("C-c");
  ExpectCleanExit();
}

TEST_F(PanelGpioTest, FollowsAPulseAsItFades) {
  const CallResult result = client->CallHid(
      "PulseColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 0, 0, 255, 1.0); });
  ASSERT_TRUE(result.ok) << result.errorName << ": " << result.errorMessage;
  std::set<std::string> blues;
  for (int i = 0; i < 40 && blues.size() < 3; ++i) {
    const std::string screen = tmux->Screen();
    const auto at = screen.find("  B ");
    if (at != std::string::npos)
      blues.insert(screen.substr(at, 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(blues.size(), 3U);
  tmux->SendKeys("q");
  ExpectCleanExit();
}

// The daemon alone; the test starts the panel in a terminal of the size it needs.
class PanelWindowTest : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    if (!IsSkipped())
      StartServing(GpioBoardOptions(SimSocket()));
  }
};

// The GPIO board's panel needs 78 x 18 (its fixed part and three signal rows).
TEST_F(PanelWindowTest, ASmallWindowIsToldTheSizeNeededAndThePanelComesWhenItGrows) {
  StartPanel("gpio", 60, 15);
  EXPECT_TRUE(tmux->WaitForText("it needs 78 x 18, this one is 60 x 15.")) << tmux->LastScreen();
  EXPECT_EQ(tmux->LastScreen().find("Buttons"), std::string::npos) << tmux->LastScreen();
  tmux->Resize(78, 17);
  EXPECT_TRUE(tmux->WaitForText("it needs 78 x 18, this one is 78 x 17.")) << tmux->LastScreen();
  tmux->Resize(78, 18);
  EXPECT_TRUE(tmux->WaitForText("serving as")) << tmux->LastScreen();
  EXPECT_NE(tmux->LastScreen().find("q or Ctrl-C: quit"), std::string::npos) << tmux->LastScreen();
  EXPECT_NE(tmux->LastScreen().find("Bus signals"), std::string::npos) << tmux->LastScreen();
  tmux->SendKeys("q");
  ExpectCleanExit();
}

}  // namespace
}  // namespace qn::e2e
