// The pulse periods both board builds accept, and the refusal of the others.
#include "bus/pulseinterval.h"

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

}  // namespace

void CheckPulseInterval(double interval) {
  std::string why;
  if (std::isnan(interval)) {
    why = "PulseColor interval is not a number";
  } else if (std::isinf(interval)) {
    why = "PulseColor interval is infinite";
  } else if (interval < kPulseIntervalMin || interval > kPulseIntervalMax) {
    std::ostringstream text;
    text.precision(17);
    text << "PulseColor interval " << interval << " s is out of range";
    why = text.str();
  } else {
    return;
  }
  throw MakeBusError(kErrorInvalidArgs, why + "; " + AcceptedRange());
}

}  // namespace qn::bus
