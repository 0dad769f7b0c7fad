// What the status LED shows, read from the simulator: PWM widths (GPIO build) or the expander's
// LED outputs.
#include "ledprobe.h"

#include "boards.h"
#include "simcommands.h"

namespace qn::e2e {

// Asks the simulator over the daemon's control connection what the LED outputs are doing and
// reduces the reply to a few numbers. LedSnapshot picks the query by build, so a test can compare
// two snapshots as text without knowing the board.
int GeneratorChannel(const std::string& board) {
  return gpio_board::LedChannel(board);
}

std::array<int, 3> GpioLedWidths(DaemonUnderTest& daemon, const std::string& board) {
  std::array<int, 3> widths{-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    const std::string reply = daemon.Hwsim().Command(
        DmaWave(GeneratorChannel(board), gpio_board::kLedLines[static_cast<size_t>(i)]));
    // A refused query leaves this line at -1 and the other lines are still read.
    if (reply.rfind("ok", 0) != 0)
      continue;
    const auto fields = qnhwsim::Client::Fields(reply);
    // An undriven line counts as 0 even if the reply also has an "on" field.
    if (fields.count("driven") && fields.at("driven") == "0")
      widths[static_cast<size_t>(i)] = 0;
    else if (fields.count("on"))
      widths[static_cast<size_t>(i)] = std::stoi(fields.at("on"));
  }
  return widths;
}

std::array<int, 3> ExpectedGpioWidths(int r, int g, int b) {
  return {static_cast<int>(gpio_board::GammaWidth(r)), static_cast<int>(gpio_board::GammaWidth(g)),
          static_cast<int>(gpio_board::GammaWidth(b))};
}

std::string LedSnapshot(DaemonUnderTest& daemon, const std::string& board) {
  if (daemon.Build() == HidBuild::kGpio) {
    const auto w = GpioLedWidths(daemon, board);
    return "widths " + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," +
           std::to_string(w[2]);
  }
  // The expander's LED pins 12 to 14: their levels and output latch bits.
  const auto fields = qnhwsim::Client::Fields(daemon.Hwsim().Command(McpOutput()));
  auto bits = [&](const char* key) {
    if (!fields.count(key))
      return std::string("?");
    // Base 0 lets stoul take the 0x prefix. With the LED on bits 12 to 14, 0x5000 masks and shifts
    // to 5.
    const unsigned long v = std::stoul(fields.at(key), nullptr, 0);
    return std::to_string((v & expander_board::kLedMask) >> expander_board::kRedPin);
  };
  return "levels " + bits("levels") + " olat " + bits("olat") + " outputs " + bits("outputs");
}

}  // namespace qn::e2e
