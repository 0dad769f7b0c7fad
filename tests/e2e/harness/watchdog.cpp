// A time bound on a test step: kills the watched process when the step takes too long.
#include "watchdog.h"

#include <signal.h>

namespace qn::e2e {

Watchdog::Watchdog(pid_t pid, std::chrono::milliseconds limit) {
  thread_ = std::thread([this, pid, limit] {
    MutexLocker lock(mutex_);
    if (!done_.wait_for(lock, limit, [this]() QN_REQUIRES(mutex_) { return finished_; })) {
      fired_ = true;
      kill(pid, SIGKILL);
    }
  });
}

Watchdog::~Watchdog() {
  {
    MutexLocker lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

}  // namespace qn::e2e
