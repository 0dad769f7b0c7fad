// The pulse periods both board builds accept, and the refusal of the others.
#include "bus/pulseinterval.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>

#include "bus/buserrors.h"

namespace qn::bus {

namespace {

constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

std::string AcceptedRange() {
  std::ostringstream range;
  range << "the interval must be from " << kPulseIntervalMin << " to " << kPulseIntervalMax
        << " seconds";
  return range.str();
}

// The shortest text that reads back as exactly interval ("86400.001", not 86400.001000000004).
std::string ShortestText(double interval) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, interval);
  return std::string(text, result.ptr);
}

}  // namespace

void CheckPulseInterval(double interval) {
  std::string why;
  if (std::isnan(interval)) {
    why = "PulseColor interval is not a number";
  } else if (std::isinf(interval)) {
    why = "PulseColor interval is infinite";
  } else if (interval < kPulseIntervalMin || interval > kPulseIntervalMax) {
    why = "PulseColor interval " + ShortestText(interval) + " s is out of range";
  } else {
    return;
  }
  throw MakeBusError(kErrorInvalidArgs, why + "; " + AcceptedRange());
}

}  // namespace qn::bus
