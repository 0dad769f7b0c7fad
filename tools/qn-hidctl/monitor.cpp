// qn-hidctl monitor: every signal of the HID service as it arrives, one line each.
#include "monitor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "signalformat.h"
#include "signalwatch.h"

namespace qn::hidctl {

namespace {

// Blocks SIGINT and SIGTERM for the process and reads them from a descriptor instead.
class StopSignals {
 public:
  // The signals must be blocked before they can be read from the descriptor; otherwise their
  // default action would end the process. The previous mask is kept for the destructor. signalfd
  // comes last, so errno still holds its error when the caller finds Fd() negative.
  StopSignals() {
    sigemptyset(&mask_);
    sigaddset(&mask_, SIGINT);
    sigaddset(&mask_, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask_, &previous_);
    fd_ = signalfd(-1, &mask_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  // Restoring the old mask delivers any stop signal that is still pending, so RunMonitor reads
  // them all before it returns on one.
  ~StopSignals() {
    if (fd_ >= 0)
      close(fd_);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int Fd() const { return fd_; }

 private:
  sigset_t mask_{};
  sigset_t previous_{};
  int fd_ = -1;
};

void Note(const char* text) {
  std::fprintf(stderr, "qn-hidctl: %s\n", text);
}

}  // namespace

ExitCode RunMonitor(sd_bus* bus, const char* busDescription, bool json) {
  StopSignals stop;
  if (stop.Fd() < 0) {
    std::fprintf(stderr, "qn-hidctl: cannot watch for Ctrl-C: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  // The time is taken when the signal is handled here, not when it was sent. The flush passes each
  // line on at once even when standard output is a pipe or a file, which stdio would otherwise
  // buffer in blocks.
  const auto print = [json](const qn::tools::HidSignal& signal) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string line = json ? FormatSignalJson(now, signal) : FormatSignalText(now, signal);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  };
  const auto owner = [](const std::string& name) {
    Note(name.empty() ? "the HID daemon left the bus" : "the HID daemon is on the bus");
  };
  qn::tools::SignalWatch watch(bus, print, owner);
  std::fprintf(stderr, "qn-hidctl: monitoring the HID daemon on %s (Ctrl-C stops)\n",
               busDescription);
  if (watch.Owner().empty())
    Note("the HID daemon is not running; waiting for it");

  for (;;) {
    int r = 0;
    // A positive result means that something was processed and more may be waiting. The queue has
    // to be empty before poll, since messages already read from the socket do not make it readable
    // again.
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) {
      std::fprintf(stderr, "qn-hidctl: the bus connection was lost: %s\n", std::strerror(-r));
      return kExitNoBus;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {stop.Fd(), POLLIN, 0}};
    // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, with UINT64_MAX for no
    // deadline; poll then gets -1 and waits without limit.
    uint64_t timeoutUs = UINT64_MAX;
    sd_bus_get_timeout(bus, &timeoutUs);
    int timeoutMs = -1;
    if (timeoutUs != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t nowUs =
          static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
      // Rounded up so that poll does not wake just before the deadline and spin: 1500 us left
      // gives 2 ms. A deadline already past gives 0.
      const uint64_t waitMs = timeoutUs <= nowUs ? 0 : (timeoutUs - nowUs + 999) / 1000;
      // The cap keeps the value within int; waking early only runs the loop once more.
      timeoutMs = waitMs > 60000 ? 60000 : static_cast<int>(waitMs);
    }
    // An interrupted poll leaves revents at the zeroes set above, so the check below does not fire
    // and the loop starts over.
    if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
      std::fprintf(stderr, "qn-hidctl: poll failed: %s\n", std::strerror(errno));
      return kExitFailed;
    }
    if (fds[1].revents & POLLIN) {
      // Taken here, the signal is no longer pending when the old mask comes back.
      signalfd_siginfo info{};
      while (read(stop.Fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      return kExitOk;
    }
  }
}

}  // namespace qn::hidctl
