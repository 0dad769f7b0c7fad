// The back-off of a line watcher whose wait or read failed: when to request its lines again,
// the log lines of a failing stretch, and when to give up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Worker thread of the watcher only; no lock.
class LineRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timing {
    std::chrono::milliseconds firstRetry{10};      // after the first failure of a stretch
    std::chrono::milliseconds longestWait{500};    // the wait doubles up to this
    std::chrono::milliseconds giveUpAfter{30000};  // a stretch this long ends the watching
  };

  // `offsets`: the watched lines, named in the log lines.
  explicit LineRecovery(const std::vector<uint8_t>& offsets);
  LineRecovery(const std::vector<uint8_t>& offsets, Timing timing);

  // Inside a failing stretch (the lines are to be requested again), not given up.
  bool Failing() const { return failing_ && !gaveUp_; }
  bool GaveUp() const { return gaveUp_; }

  // A wait, read or request failed with `what`. The first failure of a stretch writes one line
  // at error priority naming the lines; every failure doubles the wait before the next request.
  // Once the stretch has lasted giveUpAfter, writes one critical line and gives up: returns
  // true then (once).
  bool Failed(const std::string& what);

  // The lines answered (a wait or a read succeeded): a failing stretch ends with one line.
  void Answered();

  // Inside a failing stretch: true when the next request is due; otherwise sleeps until then
  // but at most `slice` (so that a stop is seen) and returns false. After giving up it only
  // sleeps `slice`.
  bool RetryDue(std::chrono::milliseconds slice);

  // "GPIO line 7" or "GPIO lines 8, 9, 10".
  const std::string& LinesText() const { return lines_; }

 private:
  const Timing timing_;
  const std::string lines_;
  bool failing_ = false;
  bool gaveUp_ = false;
  Clock::time_point stretchStart_;
  Clock::time_point nextRetry_;
  std::chrono::milliseconds wait_{0};
};
