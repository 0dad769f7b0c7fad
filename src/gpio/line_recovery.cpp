// The back-off of a line watcher whose wait or read failed: when to request its lines again,
// the log lines of a failing stretch, and when to give up.
#include "gpio/line_recovery.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "log/log.h"

namespace {

// Keeps the retry state of one watcher, which reports each failure through Failed and each working
// wait through Answered, and asks RetryDue before it requests its lines again. A stretch runs from
// the first failure to the next answer and is logged at its start and end, not at every retry.
// Giving up is final.
std::string Describe(const std::vector<uint8_t>& offsets) {
  std::string text = offsets.size() == 1 ? "GPIO line " : "GPIO lines ";
  for (size_t i = 0; i < offsets.size(); ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(unsigned{offsets[i]});
  return text;
}

}  // namespace

LineRecovery::LineRecovery(const std::vector<uint8_t>& offsets) : LineRecovery(offsets, Timing{}) {}

LineRecovery::LineRecovery(const std::vector<uint8_t>& offsets, Timing timing)
    : timing_(timing), lines_(Describe(offsets)) {}

bool LineRecovery::Failed(const std::string& what) {
  if (gaveUp_)
    return false;
  const Clock::time_point now = Clock::now();
  if (!failing_) {
    failing_ = true;
    stretchStart_ = now;
    wait_ = timing_.firstRetry;
    std::clog << kLogErr << "Watching " << lines_ << " failed: " << what
              << "; requesting them again" << std::endl;
  } else {
    // Each further failure doubles the pause up to the longest wait: f, 2f, 4f and so on.
    wait_ = std::min(wait_ * 2, timing_.longestWait);
  }
  // Time counts from the stretch's first failure and is checked only when another one arrives.
  if (now - stretchStart_ >= timing_.giveUpAfter) {
    gaveUp_ = true;
    std::clog << kLogCrit << lines_ << " could not be watched again for "
              << std::chrono::duration_cast<std::chrono::seconds>(now - stretchStart_).count()
              << " s: " << what << std::endl;
    // Returned once per object, since later calls leave at the top; the caller's lost signal is
    // thus emitted once.
    return true;
  }
  nextRetry_ = now + wait_;
  return false;
}

void LineRecovery::Answered() {
  if (!failing_ || gaveUp_)
    return;
  failing_ = false;
  std::clog << kLogInfo << "Watching " << lines_ << " again" << std::endl;
}

bool LineRecovery::RetryDue(std::chrono::milliseconds slice) {
  const Clock::time_point now = Clock::now();
  if (!gaveUp_ && now >= nextRetry_)
    return true;
  // Sleeps for the shorter of the two: with a 20 ms slice, 7 ms left means 7 ms and 500 ms left
  // means 20 ms, so the caller regains control at least once per slice.
  const auto left = gaveUp_ ? Clock::duration(slice) : nextRetry_ - now;
  std::this_thread::sleep_for(std::min<Clock::duration>(left, slice));
  return false;
}
