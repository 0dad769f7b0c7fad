// What qn-hidctl check waits on, in one poll.
#include "operatorlink.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qn::hidctl::check {

namespace {

// Merges the bus, the stop signals and the operator's input into one stream, from which Next
// returns one event per call. Bus callbacks run inside ProcessBus and merely queue signals or set
// a flag; Next then looks at that state in a fixed order and polls when nothing is ready. SIGINT
// and SIGTERM are blocked from construction to destruction and read from a descriptor, so they
// arrive as ordinary events.
int BlockStopSignals(sigset_t& previous) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_BLOCK, &mask, &previous);
  const int fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    // Saved first, because sigprocmask may overwrite errno. The mask is restored here since the
    // destructor does not run when the constructor throws.
    const int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    throw std::runtime_error(std::string("cannot watch for Ctrl-C: ") + std::strerror(error));
  }
  return fd;
}

// Milliseconds until the earlier of deadline and the bus's own timeout, for poll.
int PollTimeout(sd_bus* bus, Clock::time_point deadline) {
  // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and Next would spin
  // until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  long long ms = left.count() < 0 ? 0 : left.count();
  uint64_t busUs = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &busUs) >= 0 && busUs != UINT64_MAX) {
    // sd-bus gives its timeout as an absolute CLOCK_MONOTONIC time in microseconds, so the same
    // clock is read here; 1500 us left become 2 ms.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs =
        static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    const long long busMs =
        busUs <= nowUs ? 0 : static_cast<long long>((busUs - nowUs + 999) / 1000);
    if (busMs < ms)
      ms = busMs;
  }
  // The cap keeps a deadline of time_point::max within an int. Waking early does no harm, as Next
  // checks the deadline again and polls on.
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

}  // namespace

OperatorLink::OperatorLink(sd_bus* bus)
    : bus_(bus),
      watch_(
          bus, [this](const tools::HidSignal& signal) { signals_.push_back(signal); },
          [this](const std::string&) { daemonLeft_ = true; }) {
  daemon_ = watch_.Owner();
  stopFd_ = BlockStopSignals(previousMask_);
}

OperatorLink::~OperatorLink() {
  // A signal taken from the descriptor is no longer pending when the old mask comes back.
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so the loop ends once nothing is pending.
  while (read(stopFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  close(stopFd_);
  sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

bool OperatorLink::ProcessBus(std::string& error) {
  int r = 0;
  // One call handles at most one message, so it is repeated until 0 says there is nothing left to
  // do.
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (r < 0) {
    error = std::strerror(-r);
    return false;
  }
  return true;
}

bool OperatorLink::TakeLine(std::string& line) {
  const size_t end = input_.find('\n');
  if (end == std::string::npos)
    return false;
  line = input_.substr(0, end);
  // Input with CRLF line ends leaves "y\r" here, which would not match an answer.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  input_.erase(0, end + 1);
  return true;
}

void OperatorLink::DiscardInput() {
  input_.clear();
  for (;;) {
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    // A timeout of 0 makes poll report only what is there already, so the read below does not
    // block.
    if (inputClosed_ || poll(&in, 1, 0) <= 0 || !(in.revents & (POLLIN | POLLHUP)))
      return;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      inputClosed_ = n == 0 || errno != EINTR;
      return;
    }
  }
}

LinkEvent OperatorLink::Next(Clock::time_point deadline, bool wantAnswers) {
  for (;;) {
    LinkEvent event;
    std::string error;
    if (!ProcessBus(error)) {
      event.kind = LinkEvent::kBusLost;
      event.detail = error;
      return event;
    }
    // Queued signals go out before the daemon's departure is reported, so what it sent before
    // leaving still reaches the caller.
    if (!signals_.empty()) {
      event.kind = LinkEvent::kSignal;
      event.signal = signals_.front();
      signals_.pop_front();
      return event;
    }
    // The flag stays set once the watch has reported a departure; comparing owners also catches a
    // name that has passed to another daemon.
    if (daemonLeft_ || watch_.Owner() != daemon_) {
      event.kind = LinkEvent::kDaemonLeft;
      return event;
    }
    if (wantAnswers && TakeLine(event.line)) {
      event.kind = LinkEvent::kAnswer;
      return event;
    }
    if (wantAnswers && inputClosed_) {
      event.kind = LinkEvent::kInputClosed;
      return event;
    }
    // Tested after everything that was ready, so even a deadline in the past delivers waiting
    // events first. The event still has its default kind, kDeadline.
    if (Clock::now() >= deadline)
      return event;

    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {stopFd_, POLLIN, 0},
                     {wantAnswers ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 3, PollTimeout(bus_, deadline)) < 0 && errno != EINTR) {
      event.kind = LinkEvent::kBusLost;
      event.detail = std::string("poll failed: ") + std::strerror(errno);
      return event;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      event.kind = LinkEvent::kStop;
      event.detail = "a stop signal";
      if (read(stopFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        event.detail = info.ssi_signo == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM";
      return event;
    }
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0)
        input_.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        inputClosed_ = true;
    }
  }
}

}  // namespace qn::hidctl::check
