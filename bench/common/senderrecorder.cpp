// Records the HID interface's signals of every sender on the bus, with their arrival times.
#include "common/senderrecorder.h"

#include <stdexcept>

#include "busclient.h"
#include "hidnames.h"
#include "signalrecorder.h"

namespace qn::bench {

SenderRecorder::SenderRecorder(const std::string& address) {
  int r = 0;
  bus_ = e2e::ConnectBus(address, &r);
  // The rule names no sender, so one recorder collects the signals of several programs; Count and
  // ArrivalLocked separate them afterwards.
  const std::string rule = std::string("type='signal',interface='") + e2e::kHidInterface + "'";
  if (r >= 0)
    r = sd_bus_add_match(bus_, nullptr, rule.c_str(), &SenderRecorder::OnSignal, this);
  // A constructor that throws gets no destructor call, so the bus is released here. The thread
  // starts only after this point and needs no joining on failure.
  if (r < 0) {
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("sender recorder cannot connect");
  }
  // Messages are processed until none is pending, then the thread waits at most 20 ms, which
  // bounds how long it takes to see stop_.
  thread_ = std::thread([this] {
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0)
        return;
      if (r == 0)
        sd_bus_wait(bus_, 20000);
    }
  });
}

SenderRecorder::~SenderRecorder() {
  // The thread uses bus_ until it is joined, so closing the bus has to come last.
  stop_ = true;
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

int SenderRecorder::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  // Taken before the lock, so that waiting for the mutex does not add to the measured latency.
  const double at = e2e::MonotonicNow();
  auto* self = static_cast<SenderRecorder*>(userdata);
  const char* sender = sd_bus_message_get_sender(message);
  const char* member = sd_bus_message_get_member(message);
  qn::MutexLocker lock(self->mutex_);
  self->arrived_.push_back({sender ? sender : "", member ? member : "", at});
  self->changed_.notify_all();
  return 0;
}

double SenderRecorder::ArrivalLocked(const std::string& sender, const std::string& member,
                                     size_t index) {
  // index falls by one at each matching entry only: with index 2, two matches are passed over and
  // the third is returned. Entries are only ever appended, so an index keeps its meaning.
  for (const Arrived& a : arrived_) {
    if (a.sender == sender && a.member == member && index-- == 0)
      return a.at;
  }
  return 0;
}

size_t SenderRecorder::Count(const std::string& sender, const std::string& member) {
  qn::MutexLocker lock(mutex_);
  size_t n = 0;
  for (const Arrived& a : arrived_)
    n += a.sender == sender && a.member == member ? 1 : 0;
  return n;
}

double SenderRecorder::WaitForArrival(const std::string& sender, const std::string& member,
                                      size_t index, std::chrono::milliseconds timeout) {
  qn::MutexLocker lock(mutex_);
  double at = 0;
  // Given a Count taken before a press as index, this waits for the first signal after it. The
  // condition is tested before sleeping, so a signal already recorded returns at once.
  changed_.wait_for(lock, timeout, [&]() QN_REQUIRES(mutex_) {
    at = ArrivalLocked(sender, member, index);
    return at != 0;
  });
  return at;
}

}  // namespace qn::bench
