// The pulse periods both board builds accept, and the refusal of the others.
#pragma once

namespace qn::bus {

// Shortest and longest accepted pulse period, in seconds. The shortest gives steps of one
// millisecond (64 steps a period), the longest one pulse a day; outside them the step time
// rounds to nothing, or the step count leaves the 32-bit range.
inline constexpr double kPulseIntervalMin = 0.064;
inline constexpr double kPulseIntervalMax = 86400.0;

// Dispatcher thread, inside a bus method: returns when interval is a finite number in the
// accepted range; otherwise throws an org.freedesktop.DBus.Error.InvalidArgs reply that says
// why and names the range.
void CheckPulseInterval(double interval);

}  // namespace qn::bus
