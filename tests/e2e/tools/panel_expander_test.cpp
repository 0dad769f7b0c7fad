// The front panel on the expander board, through tmux: the LED on the expander's pins, the
// buttons and the headphone jack, and the bus signals they cause.
#include <gtest/gtest.h>

#include <regex>

#include "panelfixture.h"

namespace qn::e2e {
namespace {

class PanelExpanderTest : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    if (IsSkipped())
      return;
    ProgramOptions options;
    options.underHwsim = true;
    options.env["QN_HWSIM_SOCKET"] = SimSocket();
    servers.push_back(StartOnBus(*bus, ExpanderProgram(), options));
    ASSERT_TRUE(client->WaitForName(kHidName)) << servers.back()->Stderr();
    StartPanel("expander");
    ASSERT_TRUE(tmux->WaitForText("serving as")) << tmux->LastScreen();
  }
};

TEST_F(PanelExpanderTest, ShowsTheColourTheButtonsAndTheJack) {
  EXPECT_NE(tmux->LastScreen().find("expander board"), std::string::npos);
  const CallResult result = client->CallHid(
      "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 0, 255); });
  ASSERT_TRUE(result.ok) << result.errorName << ": " << result.errorMessage;
  EXPECT_TRUE(tmux->WaitForText("R 255  G   0  B 255")) << tmux->LastScreen();

  // A partial level is software PWM: the measured share of the cycle gives it back.
  const CallResult pwm = client->CallHid(
      "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 128, 0); });
  ASSERT_TRUE(pwm.ok) << pwm.errorName << ": " << pwm.errorMessage;
  EXPECT_TRUE(tmux->WaitForScreen([](const std::string& screen) {
    std::smatch match;
    if (!std::regex_search(screen, match, std::regex(R"(R 255  G +(\d+)  B   0)")))
      return false;
    const int green = std::stoi(match[1]);
    return green >= 120 && green <= 136;
  })) << tmux->LastScreen();
  EXPECT_NE(tmux->LastScreen().find("PWM on pins 12-14: 100% "), std::string::npos);

  tmux->SendKeys("v");
  EXPECT_TRUE(tmux->WaitForText("ButtonPress BTN_FAVORITES")) << tmux->LastScreen();
  EXPECT_NE(tmux->LastScreen().find("ButtonDown BTN_FAVORITES"), std::string::npos);
  tmux->SendKeys("j");
  EXPECT_TRUE(tmux->WaitForText("JackIn")) << tmux->LastScreen();
  EXPECT_NE(tmux->LastScreen().find("plugged in"), std::string::npos);
  tmux->SendKeys("j");
  EXPECT_TRUE(tmux->WaitForText("JackOut")) << tmux->LastScreen();

  tmux->SendKeys("q");
  ExpectCleanExit();
}

}  // namespace
}  // namespace qn::e2e
