// Records the HID interface's signals of every sender on the bus, with their arrival times.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "thread/mutex.h"

namespace qn::bench {

// Constructed and destroyed by one benchmark thread; the recording runs on a thread of its own,
// which takes the arrival time as soon as the bus library hands it the signal.
class SenderRecorder {
 public:
  // Throws std::runtime_error when it cannot connect or subscribe.
  explicit SenderRecorder(const std::string& address);
  ~SenderRecorder();
  SenderRecorder(const SenderRecorder&) = delete;
  SenderRecorder& operator=(const SenderRecorder&) = delete;

  // Any thread: how many `member` signals `sender` (a unique name) has sent so far.
  size_t Count(const std::string& sender, const std::string& member) QN_EXCLUDES(mutex_);
  // Any thread: waits for the index-th (from 0) such signal; its arrival (CLOCK_MONOTONIC
  // seconds), or 0 when it did not come in time.
  double WaitForArrival(const std::string& sender, const std::string& member, size_t index,
                        std::chrono::milliseconds timeout) QN_EXCLUDES(mutex_);

 private:
  struct Arrived {
    std::string sender;
    std::string member;
    double at;
  };
  static int OnSignal(sd_bus_message* message, void* self, sd_bus_error*);
  double ArrivalLocked(const std::string& sender, const std::string& member, size_t index)
      QN_REQUIRES(mutex_);

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  qn::Mutex mutex_;
  qn::ConditionVariable changed_;
  std::vector<Arrived> arrived_ QN_GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace qn::bench
