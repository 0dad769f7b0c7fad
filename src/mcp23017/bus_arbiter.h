// One holder of the I2C bus at a time, with the LED's background writes yielding to every other
// request.
#pragma once

#include "thread/mutex.h"
#include "thread/thread_annotations.h"

// A lock over the bus transactions of one expander. Urgent holders (button and jack reads, bus
// method writes) are served before background ones (the software PWM), so an urgent request
// waits at most for the one transaction in flight. Any thread.
class QN_CAPABILITY("i2c bus") BusArbiter {
 public:
  BusArbiter() = default;
  BusArbiter(const BusArbiter&) = delete;
  BusArbiter& operator=(const BusArbiter&) = delete;

  void AcquireUrgent() QN_ACQUIRE() {
    qn::MutexLocker lock(mutex_);
    ++urgentWaiting_;
    free_.wait(lock, [this]() QN_REQUIRES(mutex_) { return !busy_; });
    --urgentWaiting_;
    busy_ = true;
  }

  void AcquireBackground() QN_ACQUIRE() {
    qn::MutexLocker lock(mutex_);
    free_.wait(lock, [this]() QN_REQUIRES(mutex_) { return !busy_ && urgentWaiting_ == 0; });
    busy_ = true;
  }

  void Release() QN_RELEASE() {
    {
      qn::MutexLocker lock(mutex_);
      busy_ = false;
    }
    free_.notify_all();
  }

 private:
  qn::Mutex mutex_;
  qn::ConditionVariable free_;
  bool busy_ QN_GUARDED_BY(mutex_) = false;
  int urgentWaiting_ QN_GUARDED_BY(mutex_) = 0;
};

// Holds the bus for one scope.
class QN_SCOPED_CAPABILITY BusHold {
 public:
  enum class Priority { kUrgent, kBackground };

  BusHold(BusArbiter& bus, Priority priority) QN_ACQUIRE(bus) : bus_(bus) {
    if (priority == Priority::kUrgent) {
      bus_.AcquireUrgent();
    } else {
      bus_.AcquireBackground();
    }
  }
  ~BusHold() QN_RELEASE() { bus_.Release(); }
  BusHold(const BusHold&) = delete;
  BusHold& operator=(const BusHold&) = delete;

 private:
  BusArbiter& bus_;
};
