// The command line of qn-hidctl, parsed without touching the bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exitcodes.h"

namespace qn::hidctl {

enum class Command { kHelp, kColor, kPulse, kClear, kJack, kMonitor, kCheck };

// check: the default wait for the operator at each step, and the range --timeout accepts.
inline constexpr double kCheckTimeoutDefault = 10;
inline constexpr double kCheckTimeoutMin = 0.1;
inline constexpr double kCheckTimeoutMax = 3600;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

struct Arguments {
  Command command = Command::kHelp;
  std::string address;  // empty: the system bus
  bool json = false;    // monitor: one JSON object per line; check: the report as JSON
  Rgb color;            // color, pulse
  double interval = 0;  // pulse: seconds, as written; the daemon decides what it accepts
  double timeout = kCheckTimeoutDefault;  // check: seconds to wait for the operator at a step
  bool ledQuestions = true;               // check: ask the operator to confirm each LED colour
};

struct ParseResult {
  bool ok = false;
  Arguments arguments;
  ExitCode code = kExitOk;  // kExitUsage or kExitBadNumber when !ok
  std::string message;      // what is wrong, when !ok
  bool showHelp = false;    // !ok: the help text belongs on standard error after the message
};

// Any thread. args are the words after the program name. Options (--address ADDRESS,
// --address=ADDRESS, --json, --timeout S, --timeout=S, --no-led-questions, --help, -h) may
// stand anywhere; "--" ends them. A word that starts
// with '-' and a digit or '.' is a number, not an option. No command at all is a usage error.
// The count of words decides a colour's form (one word #rrggbb, or three); a word that stands
// where a number belongs but does not read as one is a bad number, whatever it looks like.
ParseResult ParseArguments(const std::vector<std::string>& args);

// Any thread. A colour component: decimal 0 to 255, digits only.
bool ParseComponent(const std::string& text, uint8_t& value);
// Any thread. "#rrggbb" with six hexadecimal digits.
bool ParseHexColor(const std::string& text, Rgb& color);
// Any thread. A decimal number with an optional sign, fraction and exponent ("2.5", "-1",
// "1e-2"); no hexadecimal, no "inf" or "nan", nothing after it. Independent of the locale. A
// number beyond a double's range reads as the nearest one (the largest finite, or zero).
bool ParseSeconds(const std::string& text, double& value);

}  // namespace qn::hidctl
