// Wiring profiles of the product's boards: each button's line at its released level, taken from
// the board descriptions of the daemon (boards/*.h), so that a program sees the panel at rest.
#include <optional>
#include <string>
#include <vector>

#include "boards/gpio_board.h"
#include "core/device.h"
#include "gpio/gpio_input.h"

namespace qnhwsim {
namespace {

// Applies the idle levels of profile `name` as `gpio-set` would (edge events included) and
// returns the lines it set as "N=L,N=L,..."; nothing for an unknown profile.
std::optional<std::string> ApplyWiring(const std::string& name) {
  if (name != "gpio-board")
    return std::nullopt;
  std::string lines;
  for (const qn::boards::GpioButton& button : qn::boards::gpio_board::kButtons) {
    const int level = qn::boards::ReleasedLevel(button);
    DriveGpioInput(button.line, level != 0);
    lines += (lines.empty() ? "" : ",") + std::to_string(button.line) + "=" + std::to_string(level);
  }
  return lines;
}

// `wiring PROFILE`: the control side of ApplyWiring.
class WiringDevice : public Device {
 public:
  const char* const* PathPatterns() const override {
    static const char* const kNone[] = {nullptr};
    return kNone;
  }

  std::optional<std::string> Command(const std::vector<std::string>& words) override {
    if (words[0] != "wiring")
      return std::nullopt;
    if (words.size() != 2)
      return "error usage: wiring gpio-board";
    const std::optional<std::string> lines = ApplyWiring(words[1]);
    if (!lines)
      return "error unknown wiring " + words[1];
    return "ok wiring=" + words[1] + " lines=" + *lines;
  }

  std::vector<std::string> CommandNames() const override { return {"wiring"}; }
};

Registration<WiringDevice> reg;

}  // namespace

}  // namespace qnhwsim
