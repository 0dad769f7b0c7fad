// A time bound on a test step: kills the watched process when the step takes too long.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "thread/mutex.h"

namespace qn::e2e {

// Created and destroyed by one test thread; the wait runs on a thread of its own.
class Watchdog {
 public:
  // Kills pid with SIGKILL unless destroyed within limit.
  Watchdog(pid_t pid, std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Whether the limit passed and the process was killed (any thread).
  bool Fired() const { return fired_.load(); }

 private:
  Mutex mutex_;
  ConditionVariable done_;
  bool finished_ QN_GUARDED_BY(mutex_) = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace qn::e2e
