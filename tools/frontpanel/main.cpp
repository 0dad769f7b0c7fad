// qn-frontpanel: a live terminal front panel for the HID daemon under the hardware simulator.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "busconnection.h"
#include "panel.h"
#include "paneloptions.h"
#include "panelview.h"
#include "requestmonitor.h"
#include "signalwatch.h"
#include "terminal.h"

namespace {

// Monotonic, so setting the system clock neither delays nor hurries the panel's timers.
int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds until sd-bus wants to be processed again, or -1.
int64_t BusTimeoutMs(sd_bus* bus) {
  uint64_t usec = UINT64_MAX;
  // sd-bus reports an absolute CLOCK_MONOTONIC time in microseconds, with UINT64_MAX for no
  // timeout.
  if (sd_bus_get_timeout(bus, &usec) < 0 || usec == UINT64_MAX)
    return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUs =
      static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  // Rounded up, so poll does not wake early and spin on a timeout not yet due: 1500 microseconds
  // left become 2 ms. A time already past gives 0.
  return usec <= nowUs ? 0 : static_cast<int64_t>((usec - nowUs + 999) / 1000);
}

// SIGINT, SIGTERM and SIGHUP end the panel as q does; SIGWINCH repaints it.
int BlockSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH})
    sigaddset(&mask, s);
  // The signals must be blocked, or their default actions would run instead of their arriving
  // through the descriptor.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  return signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Returns the exit status for an orderly end and throws when the bus or poll fails; main prints
// the exception.
int Run(const qn::panel::PanelOptions& options) {
  const int signals = BlockSignals();
  if (signals < 0) {
    std::fprintf(stderr, "qn-frontpanel: signalfd: %s\n", std::strerror(errno));
    return 1;
  }
  // The order of these locals matters: they are destroyed in reverse, so the panel outlives the
  // watch and the monitor, whose callbacks hold a reference to it.
  qn::tools::BusConnection bus(options.address);
  qn::panel::Panel panel(qn::panel::MakeBoard(options.board), options.socket, bus.Description(),
                         options.logFile);
  qn::tools::SignalWatch watch(
      bus.Raw(), [&panel](const qn::tools::HidSignal& s) { panel.OnSignal(s); },
      [&panel](const std::string& owner) { panel.OnDaemon(owner); });
  // Gives the panel the owner known now, so the first frame need not wait for a callback.
  panel.OnDaemon(watch.Owner());
  qn::panel::RequestMonitor requests(
      options.address, [&panel](const qn::panel::LedRequest& r) { panel.OnRequest(r); });
  if (!requests.Active())
    panel.OnRequestsUnknown(requests.Why());
  // Declared last, so it is destroyed first, and when the loop throws that happens before main
  // prints the error.
  qn::panel::Terminal terminal;

  for (;;) {
    const int64_t now = MonotonicMs();
    // Timers run before the drawing, so the first frame already holds a measurement attempt.
    panel.OnTimer(now);
    int r = 0;
    // A positive result means there may be more to do; messages left queued would not wake the
    // poll.
    while ((r = sd_bus_process(bus.Raw(), nullptr)) > 0) {
    }
    if (r < 0)
      throw std::runtime_error(std::string("the bus connection was lost: ") + std::strerror(-r));
    // Every round, as for the bus: messages read with an earlier reply wait in sd-bus's queue,
    // and their descriptor does not wake the poll for them.
    if (requests.Active()) {
      // Processing may end the monitor, so its state is tested again and the reason passed on
      // once.
      requests.Process();
      if (!requests.Active())
        panel.OnRequestsUnknown(requests.Why());
    }
    // A resize (SIGWINCH) invalidates the frame; the size is read afresh for every one.
    terminal.Draw(qn::panel::RenderPanel(panel.State(), terminal.Rows(), terminal.Columns()));

    // The clock is read again because measuring and drawing took time since the round began.
    int64_t wait = panel.NextTimerMs() - MonotonicMs();
    const int64_t busWait = BusTimeoutMs(bus.Raw());
    if (busWait >= 0 && busWait < wait)
      wait = busWait;
    if (wait < 0)
      wait = 0;
    pollfd fds[4] = {
        {STDIN_FILENO, POLLIN, 0},
        {sd_bus_get_fd(bus.Raw()), static_cast<short>(sd_bus_get_events(bus.Raw())), 0},
        {signals, POLLIN, 0},
        {requests.Fd(), requests.Events(), 0}};
    // An interrupted poll is no failure. The bus descriptors' events are not examined below, as
    // the next round processes both anyway.
    if (poll(fds, 4, static_cast<int>(wait)) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));

    if (fds[2].revents & POLLIN) {
      signalfd_siginfo info{};
      // The descriptor is non-blocking, so the loop ends once the queued signals are read.
      while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGWINCH)
          return 0;
        terminal.Invalidate();
      }
    }
    if (fds[0].revents & (POLLHUP | POLLERR))
      return 0;
    if (fds[0].revents & POLLIN) {
      const std::string keys = terminal.ReadKeys();
      for (size_t i = 0; i < keys.size(); ++i) {
        // For ESC [ A the loop steps onto '[' and stops before 'A', which the next step takes. '['
        // and 'O' lie in the range of final bytes but introduce sequences, so they are passed
        // over. Another ESC starts anew.
        if (keys[i] == '\x1b') {
          // An escape sequence (arrow or function key): skip it whole.
          while (i + 1 < keys.size() && keys[i + 1] != '\x1b' &&
                 !(keys[i + 1] >= '@' && keys[i + 1] <= '~' && keys[i + 1] != '[' &&
                   keys[i + 1] != 'O'))
            ++i;
          if (i + 1 < keys.size() && keys[i + 1] != '\x1b')
            ++i;
          continue;
        }
        // Each key gets a fresh time, from which a tap's release is counted.
        if (!panel.OnKey(keys[i], MonotonicMs()))
          return 0;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* environmentSocket = std::getenv("QN_HWSIM_SOCKET");
  const auto parsed =
      qn::panel::ParsePanelOptions(std::vector<std::string>(argv + 1, argv + argc),
                                   environmentSocket != nullptr ? environmentSocket : "");
  // Status 2 marks a bad command line; failures while running give 1.
  if (!parsed.ok) {
    std::fprintf(stderr, "qn-frontpanel: %s\nTry 'qn-frontpanel --help'.\n",
                 parsed.message.c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(qn::panel::PanelHelpText().c_str(), stdout);
    return 0;
  }
  try {
    return Run(parsed.options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qn-frontpanel: %s\n", e.what());
    return 1;
  }
}
