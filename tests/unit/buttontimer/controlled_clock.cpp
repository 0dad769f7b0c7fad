// Replaces clock_gettime for this test binary; other clocks reach the kernel unchanged.
#include "controlled_clock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {
// Replaces clock_gettime with a version that answers from shared state: a frozen monotonic time,
// or the kernel's reading with the wall-clock offset added. The state is atomic because tests
// change it while a timer's worker reads the clock.
std::atomic<bool> frozen{false};
std::atomic<int64_t> frozenMs{0};
std::atomic<int64_t> wallOffsetMs{0};

int SystemClock(clockid_t clock, timespec* ts) {
  // Goes to the kernel directly, since a call to clock_gettime would land in the replacement below
  // and recurse.
  return static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
}

void AddMs(timespec* ts, int64_t ms) {
  // Works on total nanoseconds so that a step back borrows from the seconds: 10.2 s less 500 ms
  // gives 9 s and 700000000 ns.
  int64_t ns = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + ms * 1000000;
  ts->tv_sec = static_cast<time_t>(ns / 1000000000);
  ts->tv_nsec = static_cast<long>(ns % 1000000000);
}
}  // namespace

namespace controlled_clock {
void FreezeMonotonicAt(int64_t ms) {
  // The value is set before the flag, so a reader that sees the flag also finds the new time.
  frozenMs = ms;
  frozen = true;
}
void AdvanceMonotonic(int64_t ms) {
  frozenMs += ms;
}
void Release() {
  frozen = false;
}
void StepWallClock(int64_t ms) {
  wallOffsetMs += ms;
}
}  // namespace controlled_clock

extern "C" int clock_gettime(clockid_t clock, timespec* ts) {
  if (clock == CLOCK_MONOTONIC && frozen) {
    // Read once, so seconds and nanoseconds belong to the same instant even if a test advances the
    // clock meanwhile.
    const int64_t ms = frozenMs;
    ts->tv_sec = static_cast<time_t>(ms / 1000);
    ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    return 0;
  }
  const int result = SystemClock(clock, ts);
  if (result == 0 && clock == CLOCK_REALTIME) {
    AddMs(ts, wallOffsetMs);
  }
  return result;
}
