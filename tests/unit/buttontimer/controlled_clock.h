// A clock_gettime replacement for this test binary: the monotonic clock can be frozen at a
// chosen value, and the wall clock can be stepped.
#pragma once

#include <cstdint>

// Any thread.
namespace controlled_clock {
// Freezes CLOCK_MONOTONIC at `ms` milliseconds (and keeps it there until Release()).
void FreezeMonotonicAt(int64_t ms);
void AdvanceMonotonic(int64_t ms);
// Lets CLOCK_MONOTONIC run as the system's again.
void Release();
// Adds `ms` (negative: back) to every later CLOCK_REALTIME reading.
void StepWallClock(int64_t ms);
}  // namespace controlled_clock
