// Pulse periods: the accepted range, its edges, and the refusal of everything else.
#include "bus/pulseinterval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <dbus-c++/error.h>

namespace qn::bus {
namespace {

// Checks which pulse periods CheckPulseInterval lets through and how it words a refusal. Accepted
// values return silently; others throw a DBus::Error whose text names the value, the reason and
// the allowed range. Both limits belong to the range.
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
  // std::nextafter gives the closest double outside each limit, so a limit that is off by the
  // smallest step is noticed. NaN compares false with any number and would slip past a plain
  // "below minimum or above maximum" test, so it needs its own check and reason.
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
      // Records the failure and lets the remaining cases run, where FAIL() would leave the test.
      ADD_FAILURE() << "accepted";
    } catch (const DBus::Error& e) {
      EXPECT_STREQ(e.name(), "org.freedesktop.DBus.Error.InvalidArgs");
      const std::string text = e.message();
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
      EXPECT_NE(text.find("from 0.064 to 86400 seconds"), std::string::npos) << text;
    }
  }
}

TEST(CheckPulseInterval, NamesARefusedIntervalByTheShortestTextThatReadsBackAsIt) {
  struct Case {
    double interval;
    const char* text;
  };
  // Seventeen significant digits identify any double, but would print 0.05 as
  // 0.050000000000000003; the shortest form that reads back to the same value is expected instead.
  // Whole values lose the fraction: -1.0 becomes "-1".
  const Case cases[] = {
      {86400.001, "PulseColor interval 86400.001 s is out of range"},
      {0.05, "PulseColor interval 0.05 s is out of range"},
      {0.01, "PulseColor interval 0.01 s is out of range"},
      {0.0639, "PulseColor interval 0.0639 s is out of range"},
      {-1.0, "PulseColor interval -1 s is out of range"},
      {0.0, "PulseColor interval 0 s is out of range"},
      {1e-300, "PulseColor interval 1e-300 s is out of range"},
      // The largest double keeps its seventeen digits: fewer would read back as another.
      {1.7976931348623157e308, "PulseColor interval 1.7976931348623157e+308 s is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      CheckPulseInterval(c.interval);
      ADD_FAILURE() << "accepted";
    } catch (const DBus::Error& e) {
      // rfind with position 0 matches only at the start of the message. The added semicolon makes
      // the match end exactly where the reason ends.
      EXPECT_EQ(std::string(e.message()).rfind(std::string(c.text) + ";", 0), 0U) << e.message();
    }
  }
}

}  // namespace
}  // namespace qn::bus
