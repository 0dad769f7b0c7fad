// A bus client on a thread of its own that records the HID service's signals as they arrive.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "thread/mutex.h"

namespace qn::e2e {

// Seconds of CLOCK_MONOTONIC, the clock of the simulator's GPIO event time stamps.
double MonotonicNow();

struct TimedSignal {
  std::string member;
  std::string button;  // first string argument, if any
  double arrival = 0;  // MonotonicNow() when the client read it
};

// Constructed and destroyed by one test thread; the recording runs on its own thread.
class SignalRecorder {
 public:
  // Connects, subscribes to every signal of the HID interface and waits until the match is in
  // place; throws std::runtime_error when it cannot.
  explicit SignalRecorder(const std::string& address);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  // Any thread.
  size_t Count(const std::string& member) QN_EXCLUDES(mutex_);
  bool WaitForCount(const std::string& member, size_t count, Timeout timeout) QN_EXCLUDES(mutex_);
  std::vector<TimedSignal> Signals() QN_EXCLUDES(mutex_);
  // Arrival of the index-th signal named member (counting from 0); 0 when there is none.
  double Arrival(const std::string& member, size_t index) QN_EXCLUDES(mutex_);

 private:
  void Loop();
  size_t CountLocked(const std::string& member) QN_REQUIRES(mutex_);

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  Mutex mutex_;
  ConditionVariable changed_;
  std::vector<TimedSignal> signals_ QN_GUARDED_BY(mutex_);
  std::thread thread_;

  friend struct SignalRecorderAccess;
};

}  // namespace qn::e2e
