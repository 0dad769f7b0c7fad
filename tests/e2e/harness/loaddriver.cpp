// Load on a running daemon: SetColor calls at a fixed rate from several clients while the
// simulator presses buttons at a fixed rate; counts calls, replies, presses and signals.
#include "loaddriver.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "hidnames.h"
#include "panelbuttons.h"
#include "signalrecorder.h"

namespace qn::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Caller threads issue blocking SetColor calls, each over its own bus connection, while the
// calling thread presses buttons through the simulator and samples the daemon's memory. A
// SignalRecorder listens from before the first call. When the time is up, RunLoad joins the
// callers, adds up their counts, waits for late signals and then matches releases with arrivals to
// get press latencies. The memory figures come from text files under /proc, parsed by StatusField.
uint64_t StatusField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The colon is part of the comparison, so a longer key with the same beginning does not match.
    // "VmRSS:   5120 kB" yields 5120, as the extraction skips blanks and stops at the unit.
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      std::istringstream value(line.substr(key.size() + 1));
      uint64_t n = 0;
      value >> n;
      return n;
    }
  }
  return 0;
}

// One caller: its own connection, calls spaced evenly, results kept until joined.
struct Caller {
  // The fields below are written by this thread alone and read after join, so they need no lock.
  std::thread thread;
  int sent = 0;
  int ok = 0;
  std::map<std::string, int> errors;
  std::vector<double> latencyUs;
};

void CallLoop(Caller& caller, const std::string& address, double perSecond, Clock::time_point end,
              unsigned seed) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    // A failed connection shows up as an error without adding to sent.
    ++caller.errors["client.CannotConnect"];
    sd_bus_unref(bus);
    return;
  }
  std::mt19937 random(seed);
  // With the default 500 calls per second over 4 clients, perSecond is 125 and the period 8 ms.
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
  auto next = Clock::now();
  while (next < end) {
    std::this_thread::sleep_until(next);
    // The schedule advances from the planned time, not from now, so calls delayed by a slow reply
    // follow one another without a pause until they have caught up.
    next += period;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const auto start = Clock::now();
    const int r =
        sd_bus_call_method(bus, kHidName, kHidPath, kHidInterface, "SetColor", &error, &reply,
                           "yyy", static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                           static_cast<uint8_t>(random()));
    // Failed calls are timed too, so a timeout appears among the latencies.
    caller.latencyUs.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++caller.sent;
    if (r >= 0)
      ++caller.ok;
    else
      ++caller.errors[error.name ? error.name : "client.Errno"];
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_flush_close_unref(bus);
}

}  // namespace

uint64_t ProcessRssKb(pid_t pid) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

uint64_t ProcessAnonymousKb(pid_t pid) {
  return StatusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Anonymous");
}

LoadResult RunLoad(DaemonUnderTest& daemon, const std::string& address,
                   const LoadOptions& options) {
  LoadResult result;
  SignalRecorder recorder(address);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.seconds));
  // Sized once and never resized, because each thread holds a reference to its element.
  std::vector<Caller> callers(static_cast<size_t>(options.clients));
  for (size_t i = 0; i < callers.size(); ++i) {
    callers[i].thread = std::thread(CallLoop, std::ref(callers[i]), address,
                                    static_cast<double>(options.callsPerSecond) / options.clients,
                                    end, static_cast<unsigned>(i + 1));
  }

  // Presses, evenly spaced, cycling through the buttons; the release times per button.
  const std::vector<PanelButton> buttons = PanelButtons(daemon.Build());
  std::map<std::string, std::vector<double>> releases;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options.pressesPerSecond));
  const auto hold = std::chrono::milliseconds(
      options.holdMs > 0 ? options.holdMs : ShortPressHoldMs(daemon.Build()));
  auto next = Clock::now();
  auto nextSample = Clock::now();
  size_t n = 0;
  // A daemon that stops under a fault closes the simulator's socket: pressing ends there.
  bool pressing = true;
  // A press starts only if its planned hold ends before the deadline; at 20 presses per second the
  // slots are 50 ms apart.
  while (next + hold < end) {
    std::this_thread::sleep_until(next);
    next += period;
    // Once pressing has failed, the remaining slots are just slept through, without further memory
    // samples.
    if (!pressing)
      continue;
    const PanelButton& b = buttons[n++ % buttons.size()];
    try {
      daemon.Hwsim().Command(b.down);
      std::this_thread::sleep_for(hold);
      // Taken just before the release command, so the latency includes the command's way to the
      // simulator.
      releases[b.name].push_back(MonotonicNow());
      daemon.Hwsim().Command(b.up);
      // Counted after both commands succeeded; a press cut short by an exception is not expected
      // to give a signal.
      ++result.presses[b.name];
    } catch (const std::exception&) {
      pressing = false;
    }
    if (Clock::now() >= nextSample) {
      nextSample += std::chrono::seconds(1);
      result.rssKb.push_back(ProcessRssKb(daemon.Pid()));
      result.anonymousKb.push_back(ProcessAnonymousKb(daemon.Pid()));
    }
  }
  for (Caller& c : callers) {
    c.thread.join();
    result.callsSent += c.sent;
    result.callsOk += c.ok;
    for (const auto& [name, count] : c.errors)
      result.callErrors[name] += count;
    result.callLatencyUs.insert(result.callLatencyUs.end(), c.latencyUs.begin(), c.latencyUs.end());
  }
  // The last release's signal, and any doubled one, have time to arrive.
  int total = 0;
  for (const auto& [name, count] : result.presses)
    total += count;
  recorder.WaitForCount("ButtonPress", static_cast<size_t>(total), std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  result.rssKb.push_back(ProcessRssKb(daemon.Pid()));
  result.anonymousKb.push_back(ProcessAnonymousKb(daemon.Pid()));

  std::map<std::string, std::vector<double>> arrivals;
  for (const TimedSignal& s : recorder.Signals()) {
    if (s.member == "ButtonPress") {
      ++result.buttonPress[s.button];
      arrivals[s.button].push_back(s.arrival);
    } else if (s.member == "ButtonDown") {
      ++result.buttonDown[s.button];
    } else if (s.member == "ButtonUp") {
      ++result.buttonUp[s.button];
    }
  }
  for (const auto& [name, times] : releases) {
    const std::vector<double>& got = arrivals[name];
    // Releases and arrivals are paired by position. One lost or doubled signal would shift all
    // later pairs, so a button whose counts differ gives no latencies.
    if (got.size() != times.size())
      continue;
    for (size_t i = 0; i < times.size(); ++i)
      result.pressLatencyUs.push_back((got[i] - times[i]) * 1e6);
  }
  return result;
}

}  // namespace qn::e2e
