// The interrupt listener's restarts: the back-off, the failing stretch and its log lines.
#include "expander/listener_supervisor.h"

#include <algorithm>
#include <iostream>

#include "log/log.h"

namespace {

constexpr std::chrono::milliseconds kFirstWait{10};
constexpr std::chrono::milliseconds kLongestWait{1000};
// The worker's wait for the first report of a stretch; a stop ends it at once.
constexpr std::chrono::milliseconds kIdleWait{60000};

}  // namespace

std::chrono::milliseconds NextRestartWait(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) {
    return kFirstWait;
  }
  return std::min(wait * 2, kLongestWait);
}

ListenerSupervisor::ListenerSupervisor(Actions actions) : actions_(std::move(actions)) {}

ListenerSupervisor::~ListenerSupervisor() {
  Stop();
}

void ListenerSupervisor::Start() {
  ThreadStart();
}

void ListenerSupervisor::Stop() {
  {
    qn::MutexLocker lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  ThreadStop();
}

void ListenerSupervisor::ReportFailure(const std::string& what) {
  {
    qn::MutexLocker lock(mutex_);
    failure_ = what;
  }
  wake_.notify_all();
}

void ListenerSupervisor::ReportWorking() {
  {
    qn::MutexLocker lock(mutex_);
    if (working_) {
      return;
    }
    working_ = true;
  }
  wake_.notify_all();
}

std::optional<std::string> ListenerSupervisor::WaitForReport(std::chrono::milliseconds timeout,
                                                             bool untilWorking) {
  qn::MutexLocker lock(mutex_);
  wake_.wait_for(lock, timeout, [&]() QN_REQUIRES(mutex_) {
    return stopping_ || failure_.has_value() || (untilWorking && working_);
  });
  // A listener that failed reports nothing more, so with both reports pending the working one
  // came first: the stretch is over, and the failure, left pending, starts the next one.
  if (stopping_ || (untilWorking && working_)) {
    return std::nullopt;
  }
  std::optional<std::string> failure;
  failure.swap(failure_);
  return failure;
}

bool ListenerSupervisor::Stopping() {
  qn::MutexLocker lock(mutex_);
  return stopping_;
}

void ListenerSupervisor::ThreadLoop() {
  std::optional<std::string> failure = WaitForReport(kIdleWait);
  if (!failure) {
    return;
  }
  std::clog << kLogErr << "Error in interrupt listener: " << *failure << std::endl;
  std::clog << kLogErr << "Attempting to restart interrupt listener... " << std::endl;

  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds wait{0};
  std::chrono::milliseconds loggedWait{0};
  bool restarted = false;
  int tries = 0;
  int restarts = 0;  // tries that started a listener
  std::string what = *failure;
  for (;;) {
    if (wait.count() > 0) {
      // A report now would come from no listener (none runs): only a stop ends the wait early.
      (void)WaitForReport(wait);
      if (Stopping()) {
        return;
      }
    }
    if (std::chrono::steady_clock::now() - start > kGiveUpAfter) {
      std::clog << kLogCrit
                << "Fatal error while attempting to restart interrupt listener : " << what
                << std::endl;
      std::clog << "Quitting now... " << std::endl;
      actions_.giveUp();
      return;
    }
    const bool logProgress = tries == 0;
    bool listening = false;
    {
      qn::MutexLocker lock(mutex_);
      working_ = false;  // only what the new listener handles counts
    }
    try {
      actions_.restart(logProgress, !restarted);
      listening = true;
    } catch (const std::exception& e) {
      what = e.what();
    }
    ++tries;
    if (listening) {
      ++restarts;
      if (!restarted) {
        std::clog << kLogInfo << "Succesfully restarted interrupt listener" << std::endl;
        restarted = true;
      }
      failure = WaitForReport(kHealthyRun, true);
      if (Stopping()) {
        return;
      }
      if (!failure) {
        if (restarts > 1) {
          std::clog << kLogInfo << "Interrupt listener works again after " << restarts
                    << " restarts" << std::endl;
        }
        return;
      }
      what = *failure;
    }
    wait = NextRestartWait(wait);
    if (wait > loggedWait) {
      std::clog << kLogErr
                << (listening ? "Interrupt listener failed again: "
                              : "Restart of the interrupt listener failed: ")
                << what << " - next restart in " << wait.count() << " ms" << std::endl;
      loggedWait = wait;
    }
  }
}
