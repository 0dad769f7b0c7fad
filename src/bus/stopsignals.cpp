// The stop signals of both entry functions: blocked from main's first line until handled.
#include "bus/stopsignals.h"

#include <signal.h>
#include <time.h>

#include <atomic>

namespace qn::bus {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// int, not bool: lock-free on every ARM core; written in signal context. armel's ARMv5TE code
// reaches it through the kernel's atomic helpers, so there the compiler can only promise
// "sometimes" (1); never lock-free would be 0.
static_assert(ATOMIC_INT_LOCK_FREE != 0, "written by the signal handler");
std::atomic<int> failureSignal{0};

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals)
    sigaddset(&set, sig);
  return set;
}

}  // namespace

void BlockStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InstallStopHandlers(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A second stop signal waits until the handler of the first has returned.
  for (int sig : kStopSignals)
    sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int sig : kStopSignals)
    sigaction(sig, &action, nullptr);
  // A stop signal that came while they were blocked is taken here and handled at once, on this
  // thread, instead of being left to the delivery that unblocking them sets off (which a runtime
  // that defers signals to its own safe points, ThreadSanitizer's, was seen to lose).
  const sigset_t set = StopSignalSet();
  const timespec noWait = {0, 0};
  for (int sig = sigtimedwait(&set, nullptr, &noWait); sig > 0;
       sig = sigtimedwait(&set, nullptr, &noWait))
    handler(sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void RecordStopSignal(int signal) {
  if (signal == SIGHUP || signal == SIGQUIT)
    failureSignal.store(signal);
}

int StopExitStatus() {
  const int signal = failureSignal.load();
  return signal == 0 ? 0 : 128 + signal;
}

int FailureStopSignal() {
  return failureSignal.load();
}

}  // namespace qn::bus
