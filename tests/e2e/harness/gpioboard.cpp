// qn-hid-server on the simulated GPIO board: the options that start it there, and its lines.
#include "gpioboard.h"

#include "hidserverfixture.h"

namespace qn::e2e {

namespace {

constexpr const char* kIdleLevels =
    "gpio-set 8 1;gpio-set 9 1;gpio-set 10 1;gpio-set 11 1;gpio-set 12 1;gpio-set 16 1;"
    "gpio-set 17 1";

}  // namespace

ProgramOptions GpioBoardOptions(const std::string& socketPath, const std::string& extraInit) {
  ProgramOptions options;
  options.underHwsim = true;
  options.env["QN_HWSIM_SOCKET"] = socketPath;
  options.env["QN_HWSIM_INIT"] = extraInit.empty() ? kIdleLevels : kIdleLevels + (";" + extraInit);
  return options;
}

std::vector<std::string> GpioBoardStartLines() {
  return {kBannerLine,
          "Connecting to Home button...",
          "Connecting to other buttons...",
          "** PWM Output",
          "",
          " -- Creating DmaPwmGenerator using channel 14 --",
          kServingLine};
}

std::vector<std::string> GpioBoardStopLines() {
  return {"Clearing color", "Stopping normally", " -- DmaPwmGenerator destroyed -- "};
}

}  // namespace qn::e2e
