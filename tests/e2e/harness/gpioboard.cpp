// qn-hid-server on the simulated GPIO board: the options that start it there, and its lines.
#include "gpioboard.h"

#include "boards.h"
#include "hidserverfixture.h"

namespace qn::e2e {

// Gives a test the environment that starts the server and the stderr lines to compare with, taking
// the LED's channel number from gpio_board instead of writing it out.
ProgramOptions GpioBoardOptions(const std::string& socketPath, const std::string& extraInit) {
  ProgramOptions options;
  options.underHwsim = true;
  options.env["QN_HWSIM_SOCKET"] = socketPath;
  const std::string idle = gpio_board::IdleLevels();
  // The ';' is added just when extraInit has commands, so an empty one leaves the idle levels
  // without a trailing separator.
  options.env["QN_HWSIM_INIT"] = extraInit.empty() ? idle : idle + ";" + extraInit;
  return options;
}

std::vector<std::string> GpioBoardStartLines() {
  return {kBannerLine,
          "Connecting to Home button...",
          "Connecting to other buttons...",
          "** PWM Output",
          "",
          " -- Creating DmaPwmGenerator using channel " + std::to_string(gpio_board::LedChannel()) +
              " --",
          kServingLine};
}

std::vector<std::string> GpioBoardStopLines() {
  return {"Clearing color", "Stopping normally", " -- DmaPwmGenerator destroyed -- "};
}

}  // namespace qn::e2e
