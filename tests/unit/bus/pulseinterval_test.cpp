// Pulse periods: the accepted range, its edges, and the refusal of everything else.
#include "bus/pulseinterval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <dbus-c++/error.h>

namespace qn::bus {
namespace {

TEST(CheckPulseInterval, AcceptsTheRangeWithItsEdges) {
  for (double interval : {kPulseIntervalMin, 1.0, 2.0, 2.5, 10.0, kPulseIntervalMax}) {
    SCOPED_TRACE(interval);
    EXPECT_NO_THROW(CheckPulseInterval(interval));
  }
}

TEST(CheckPulseInterval, RefusesWithInvalidArgsSayingWhyAndTheRange) {
  struct Case {
    double interval;
    const char* why;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "out of range"},
      {-0.0, "out of range"},
      {-1.0, "out of range"},
      {std::nextafter(kPulseIntervalMin, 0.0), "out of range"},
      {1e-300, "out of range"},
      {std::nextafter(kPulseIntervalMax, inf), "out of range"},
      {67108864.0, "out of range"},
      {std::numeric_limits<double>::quiet_NaN(), "not a number"},
      {inf, "infinite"},
      {-inf, "infinite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    try {
      CheckPulseInterval(c.interval);
      ADD_FAILURE() << "accepted";
    } catch (const DBus::Error& e) {
      EXPECT_STREQ(e.name(), "org.freedesktop.DBus.Error.InvalidArgs");
      const std::string text = e.message();
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
      EXPECT_NE(text.find("from 0.064 to 86400 seconds"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace qn::bus
