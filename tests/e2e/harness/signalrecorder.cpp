// A bus client on a thread of its own that records the HID service's signals as they arrive.
#include "signalrecorder.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <stdexcept>

#include "busclient.h"
#include "hidnames.h"

namespace qn::e2e {

// Collects the HID interface's signals with their arrival times on a background thread, for tests
// to count, wait for or read. The constructor adds the match before it starts the thread; from
// then on that thread alone processes the bus until the destructor has joined it. The match
// callback appends to signals_ under mutex_ and wakes the waiters, and the readers take the same
// mutex.
double MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct SignalRecorderAccess {
  static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // Read before the message is parsed and the mutex taken, so that neither delays the time
    // stamp.
    const double arrival = MonotonicNow();
    auto* self = static_cast<SignalRecorder*>(userdata);
    TimedSignal s;
    s.arrival = arrival;
    const char* member = sd_bus_message_get_member(message);
    s.member = member ? member : "";
    const char* signature = sd_bus_message_get_signature(message, 1);
    if (signature != nullptr && signature[0] == 's') {
      const char* text = nullptr;
      if (sd_bus_message_read(message, "s", &text) > 0 && text != nullptr)
        s.button = text;
    }
    MutexLocker lock(self->mutex_);
    self->signals_.push_back(s);
    self->changed_.notify_all();
    return 0;
  }
};

SignalRecorder::SignalRecorder(const std::string& address) {
  int r = 0;
  bus_ = ConnectBus(address, &r);
  const std::string rule = std::string("type='signal',interface='") + kHidInterface + "'";
  // The synchronous AddMatch returns once the bus has the rule.
  if (r >= 0)
    r = sd_bus_add_match(bus_, nullptr, rule.c_str(), &SignalRecorderAccess::OnSignal, this);
  if (r < 0) {
    // The destructor does not run when a constructor throws, so the connection is released here.
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("signal recorder cannot connect");
  }
  thread_ = std::thread([this] { Loop(); });
}

SignalRecorder::~SignalRecorder() {
  // Loop() checks this between waits of at most 20 ms; the bus may be released only after the
  // join.
  stop_ = true;
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

void SignalRecorder::Loop() {
  while (!stop_) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      return;
    // More messages may be queued, so the queue is drained before waiting.
    if (r > 0)
      continue;
    sd_bus_wait(bus_, 20000);
  }
}

size_t SignalRecorder::CountLocked(const std::string& member) {
  return static_cast<size_t>(std::count_if(
      signals_.begin(), signals_.end(), [&](const TimedSignal& s) { return s.member == member; }));
}

size_t SignalRecorder::Count(const std::string& member) {
  MutexLocker lock(mutex_);
  return CountLocked(member);
}

bool SignalRecorder::WaitForCount(const std::string& member, size_t count, Timeout timeout) {
  MutexLocker lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&]() QN_REQUIRES(mutex_) { return CountLocked(member) >= count; });
}

std::vector<TimedSignal> SignalRecorder::Signals() {
  MutexLocker lock(mutex_);
  return signals_;
}

}  // namespace qn::e2e

namespace qn::e2e {

double SignalRecorder::Arrival(const std::string& member, size_t index) {
  MutexLocker lock(mutex_);
  for (const TimedSignal& s : signals_) {
    // The index counts down on matching members only: with index 1 the first match is passed over
    // and the second returned.
    if (s.member == member && index-- == 0)
      return s.arrival;
  }
  return 0;
}

}  // namespace qn::e2e
