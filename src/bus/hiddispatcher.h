// The bus main loop: polls the connection, runs work handed over by other threads, stops on
// request.
#pragma once

#include <dbus-c++/connection.h>
#include <dbus-c++/dispatcher.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "thread/mutex.h"
#include "thread/thread_annotations.h"

namespace qn::bus {

class PollTimeout;
class PollWatch;

// The one dispatcher of the process, made the bus library's default dispatcher before the
// connection is opened. Every use of the connection (watches, timeouts, method calls, and all
// sending) happens on the thread that runs enter(); other threads reach it only through Post().
//
// A program whose signal handler calls leave() uses ForProcess(), the dispatcher that is never
// destroyed: the handler may run at any moment, also while the process-wide objects are
// destroyed after main() returns.
class HidDispatcher : public DBus::Dispatcher {
 public:
  // The process's dispatcher, built at the first call (during static initialisation, before any
  // signal handler can reach it) in storage that is never freed; it is never destroyed, so its
  // wake-up pipe stays open until the process ends.
  static HidDispatcher& ForProcess() noexcept;

  // Any thread: never throws; see Ready().
  HidDispatcher() noexcept;
  // Only when no signal handler and no other thread can reach the dispatcher any more.
  ~HidDispatcher() override;
  HidDispatcher(const HidDispatcher&) = delete;
  HidDispatcher& operator=(const HidDispatcher&) = delete;

  // Any thread: false when the wake-up pipe could not be created; SetupError() says why.
  bool Ready() const { return wakeRead_ >= 0; }
  std::string SetupError() const { return setupError_; }

  // Dispatcher thread: runs the loop until leave() is called or until the watched connection is
  // lost. A leave() that came before enter() (a stop signal while the server was being built)
  // makes enter() return at once, without dispatching anything.
  void enter() override;

  // Any thread, and async-signal-safe: asks the loop to stop. Idempotent; preserves errno.
  void leave() override;

  // Any thread: queues a task that the dispatcher thread runs in its next iteration. Tasks run
  // in the order they were posted.
  void Post(std::function<void()> task);

  // Dispatcher thread: runs the queued tasks now (the loop does it in every iteration; owners
  // call it when they go away after the loop has ended).
  void RunPending();

  // Dispatcher thread, before enter(): the connection whose loss ends the loop.
  void WatchConnection(DBus::Connection& connection);

  // Any thread.
  bool StopRequested() const { return stopRequested_.load(); }
  // Any thread: true once enter() has returned because the watched connection was lost.
  bool ConnectionLost() const { return connectionLost_.load(); }

  // Called by the bus library on the dispatcher thread.
  DBus::Watch* add_watch(DBus::Watch::Internal* internal) override;
  void rem_watch(DBus::Watch* watch) override;
  DBus::Timeout* add_timeout(DBus::Timeout::Internal* internal) override;
  void rem_timeout(DBus::Timeout* timeout) override;

 private:
  bool Connected() const;
  void PollOnce();
  int PollTimeoutMs();
  void DrainWakePipe();
  void HandleExpiredTimeouts();
  bool IsRegistered(const DBus::Watch* watch) const;
  bool IsRegistered(const DBus::Timeout* timeout) const;

  // int, not bool: lock-free on every ARM core, plain ARMv6 (no byte exclusives) too. armel's
  // ARMv5TE code reaches it through the kernel's atomic helpers, so there the compiler can
  // only promise "sometimes" (1); never lock-free would be 0.
  static_assert(ATOMIC_INT_LOCK_FREE != 0, "the stop flag is set in signal context");
  std::atomic<int> stopRequested_{0};
  std::atomic<bool> connectionLost_{false};
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::string setupError_;

  qn::Mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_ QN_GUARDED_BY(tasksMutex_);

  // Dispatcher thread only.
  std::vector<PollWatch*> watches_;
  std::vector<PollTimeout*> timeouts_;
  DBus::Connection* connection_ = nullptr;
};

}  // namespace qn::bus
