// Restarts the expander's interrupt listener after it fails, with a growing wait between tries,
// and gives up when a failing stretch lasts too long.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "thread/mutex.h"
#include "thread/thread.h"

// The waits of a failing stretch: none before the first restart, then 10 ms, doubling up to 1 s.
std::chrono::milliseconds NextRestartWait(std::chrono::milliseconds wait);

// One failing stretch at a time: it starts with a failure report, restarts at once, and after
// each further failure (of a restart, or of the restarted listener) waits NextRestartWait before
// the next restart. It ends when a restarted listener has handled an interrupt or has run for
// kHealthyRun without failing, or, kGiveUpAfter after its start, by giving up.
//
// Log lines of a stretch: "Error in interrupt listener: " and "Attempting to restart interrupt
// listener... " at its start; "Succesfully restarted interrupt listener" after its first
// restart that worked; one line each time the wait grows; one line when it ends after a
// restarted listener failed again; and "Fatal error while attempting to restart interrupt listener
// : ", "Quitting now... " before giving up.
//
// Threads: ReportFailure from any thread (the failed listener's worker); construction, Start,
// Stop and destruction on the owner's thread. The actions run on this object's worker.
class ListenerSupervisor : public Thread {
 public:
  static constexpr std::chrono::milliseconds kHealthyRun{2000};
  static constexpr std::chrono::seconds kGiveUpAfter{30};

  struct Actions {
    // Replaces the listener and its hardware. `logProgress` for the first try of a stretch
    // (the others are quiet); `sendJack` until a try of the stretch has worked (later ones send
    // the jack signal only for a change). Throws std::exception when it fails.
    std::function<void(bool logProgress, bool sendJack)> restart;
    // After the fatal lines: the failure cannot be recovered here.
    std::function<void()> giveUp;
  };

  explicit ListenerSupervisor(Actions actions);
  ~ListenerSupervisor() override;
  ListenerSupervisor(const ListenerSupervisor&) = delete;
  ListenerSupervisor& operator=(const ListenerSupervisor&) = delete;

  // Starts the worker; throws ThreadException when it cannot be created.
  void Start();
  // Ends a wait at once and joins the worker (after a restart in progress). No restart after it.
  void Stop();
  // The listener's loop failed with `what`. Returns at once.
  void ReportFailure(const std::string& what);
  // The listener has handled an interrupt: the chip and the line answer. Returns at once.
  void ReportWorking();
  // Whether the worker runs (it ends only by Stop, or by a loop that failed). Any thread.
  bool WorkerAlive() { return ThreadRunning(); }

 protected:
  // One failing stretch, from the report that starts it. Worker.
  void ThreadLoop() override;

 private:
  // Waits up to `timeout` for a failure report (or, with `untilWorking`, a working one); the
  // failure, or nothing on a timeout, a working report or a stop. With `untilWorking`, a
  // working report wins over a failure that came after it, which stays pending.
  std::optional<std::string> WaitForReport(std::chrono::milliseconds timeout,
                                           bool untilWorking = false);
  bool Stopping();

  const Actions actions_;
  qn::Mutex mutex_;
  qn::ConditionVariable wake_;
  std::optional<std::string> failure_ QN_GUARDED_BY(mutex_);
  bool working_ QN_GUARDED_BY(mutex_) = false;
  bool stopping_ QN_GUARDED_BY(mutex_) = false;
};
