// The bus main loop: polls the connection, runs work handed over by other threads, stops on
// request.
#pragma once

#include <dbus-c++/connection.h>
#include <dbus-c++/dispatcher.h>

#include <atomic>
#include <chrono>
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
// connection is opened. Watches, timeouts and method calls run on the thread that runs enter().
// Other threads send their signals themselves, below the bus library (SignalSender), and wake
// the loop when libdbus leaves output for it to write; work that only this thread may do reaches
// it through Post().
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

  // Any thread: never throws; see Ready(). Initialises libdbus's threads, so that connections
  // opened from here on may be used from several threads.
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

  // Any thread: asks the loop to stop because the service cannot go on (the first reason is
  // kept); the entry function then ends the process with a failure status (RunService).
  void Fail(const std::string& reason);
  // Any thread: the reason given to Fail, or empty.
  std::string Failure() const;

  // Dispatcher thread, before enter(): runs `task` on the dispatcher thread at the start of
  // enter() and then every `interval` while the loop runs (a later call replaces it). The loop
  // wakes for it and for nothing else in between.
  void SetTick(std::chrono::milliseconds interval, std::function<void()> task);

  // Dispatcher thread, after the loop has ended: runs the loop's work (queued tasks, reading,
  // writing, dispatching, the library's timeouts) until `done` returns true or `bound` has
  // passed, whichever comes first; stop requests do not end it.
  void RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

  // Any thread: queues a task that the dispatcher thread runs in its next iteration. Tasks run
  // in the order they were posted.
  void Post(std::function<void()> task);

  // Any thread, never blocks: makes the loop poll again, with the watches libdbus has enabled
  // since (a send that left output queued enables the write watch).
  void Wake();

  // Dispatcher thread: runs the queued tasks now (the loop does it in every iteration; owners
  // call it when they go away after the loop has ended).
  void RunPending();

  // Dispatcher thread, before enter(): the connection whose loss ends the loop.
  void WatchConnection(DBus::Connection& connection);

  // Any thread.
  bool StopRequested() const { return stopRequested_.load(); }
  // Any thread: true once enter() has returned because the watched connection was lost.
  bool ConnectionLost() const { return connectionLost_.load(); }

  // Called by the bus library, on the dispatcher thread or, when a send from another thread
  // finds the connection broken, on that thread: the registry is locked, and a removed watch or
  // timeout object is freed by the dispatcher thread at its next poll.
  DBus::Watch* add_watch(DBus::Watch::Internal* internal) override;
  void rem_watch(DBus::Watch* watch) override;
  DBus::Timeout* add_timeout(DBus::Timeout::Internal* internal) override;
  void rem_timeout(DBus::Timeout* timeout) override;

 private:
  bool Connected() const;
  // One wait for the watches, the wake-up pipe and the timeouts, at most `limitMs` (-1: none).
  void PollOnce(int limitMs = -1);
  int PollTimeoutMs();
  void DrainWakePipe();
  void HandleExpiredTimeouts();
  void RunTickIfDue();
  bool IsRegistered(const DBus::Watch* watch) QN_EXCLUDES(sourcesMutex_);
  bool IsRegistered(const DBus::Timeout* timeout) QN_EXCLUDES(sourcesMutex_);
  void FreeRemoved() QN_EXCLUDES(sourcesMutex_);

  // int, not bool: lock-free on every ARM core, plain ARMv6 (no byte exclusives) too. armel's
  // ARMv5TE code reaches it through the kernel's atomic helpers, so there the compiler can
  // only promise "sometimes" (1); never lock-free would be 0.
  static_assert(ATOMIC_INT_LOCK_FREE != 0, "the stop flag is set in signal context");
  std::atomic<int> stopRequested_{0};
  std::atomic<bool> connectionLost_{false};
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::string setupError_;

  mutable qn::Mutex failureMutex_;
  std::string failure_ QN_GUARDED_BY(failureMutex_);

  qn::Mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_ QN_GUARDED_BY(tasksMutex_);

  qn::Mutex sourcesMutex_;
  std::vector<PollWatch*> watches_ QN_GUARDED_BY(sourcesMutex_);
  std::vector<PollTimeout*> timeouts_ QN_GUARDED_BY(sourcesMutex_);
  std::vector<DBus::Watch*> removedWatches_ QN_GUARDED_BY(sourcesMutex_);
  std::vector<DBus::Timeout*> removedTimeouts_ QN_GUARDED_BY(sourcesMutex_);

  // Dispatcher thread only.
  DBus::Connection* connection_ = nullptr;
  std::chrono::milliseconds tickInterval_{0};
  std::function<void()> tick_;
  std::chrono::steady_clock::time_point nextTick_;
};

}  // namespace qn::bus
