// A mutex, its scoped holder and a condition variable that the thread-safety analysis understands.
#pragma once

#include <condition_variable>
#include <mutex>

#include "thread/thread_annotations.h"

namespace qn {

// std::mutex with the capability annotation, so members can say QN_GUARDED_BY(mutex_).
// Threads: any.
class QN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QN_ACQUIRE() { mutex_.lock(); }
  void unlock() QN_RELEASE() { mutex_.unlock(); }
  bool try_lock() QN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLocker;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction (or between unlock() and lock()).
class QN_SCOPED_CAPABILITY MutexLocker {
 public:
  explicit MutexLocker(Mutex& mutex) QN_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLocker() QN_RELEASE() = default;
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

  void lock() QN_ACQUIRE() { lock_.lock(); }
  void unlock() QN_RELEASE() { lock_.unlock(); }

 private:
  friend class ConditionVariable;
  std::unique_lock<std::mutex> lock_;
};

// Waits on a MutexLocker's mutex; the lock is held again when a wait returns.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  template <class Predicate>
  void wait(MutexLocker& locker, Predicate predicate) {
    cv_.wait(locker.lock_, predicate);
  }

  // True when the predicate held before the deadline.
  template <class Clock, class Duration, class Predicate>
  bool wait_until(MutexLocker& locker, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate predicate) {
    return cv_.wait_until(locker.lock_, deadline, predicate);
  }

  // True when the predicate held before the timeout.
  template <class Rep, class Period, class Predicate>
  bool wait_for(MutexLocker& locker, const std::chrono::duration<Rep, Period>& timeout,
                Predicate predicate) {
    return cv_.wait_for(locker.lock_, timeout, predicate);
  }

 private:
  std::condition_variable cv_;
};

}  // namespace qn
