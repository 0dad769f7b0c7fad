// The expander's I2C budget: transfers and bus time per second at rest, with a steady PWM
// colour, while pulsing and during a burst of presses, at 100 kHz and 400 kHz, from the
// simulator's paced bus model (i2c-speed, i2c-pace, i2c-load).
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "busclient.h"
#include "common/benchoptions.h"
#include "common/figures.h"
#include "daemonundertest.h"
#include "panelbuttons.h"
#include "privatebus.h"

namespace qn::bench {
namespace {

using e2e::HidBuild;

// Load seen on the bus in one measuring window. The rates are per second of the simulator's
// elapsed time; the raw count is kept so that RunSpeed can divide it by presses.
struct Load {
  double transfersPerSec = 0;
  double busMsPerSec = 0;
  long transfers = 0;
};

// Resets the simulator's counters, lets the window pass with or without presses, then reads the
// counters back. A rate of 0 means no presses; others must stay within 1 to 1000, as the period is
// whole milliseconds.
Load Measure(e2e::DaemonUnderTest& daemon, double seconds, int pressesPerSec) {
  qnhwsim::Client& sim = daemon.Hwsim();
  sim.Ok("i2c-load reset");
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  const std::vector<e2e::PanelButton> buttons = e2e::PanelButtons(HidBuild::kExpander);
  size_t n = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (pressesPerSec == 0) {
      std::this_thread::sleep_until(end);
      break;
    }
    // The deadline is taken before the press, so the hold time is part of the period: at 20
    // presses/s one starts every 50 ms. A hold longer than the period lowers the rate, and lost
    // time is not made up.
    const auto next =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 / pressesPerSec);
    const e2e::PanelButton& b = buttons[n++ % buttons.size()];
    sim.Ok(b.down);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(e2e::ShortPressHoldMs(HidBuild::kExpander)));
    sim.Ok(b.up);
    std::this_thread::sleep_until(next);
  }
  const auto fields = qnhwsim::Client::Fields(sim.Ok("i2c-load"));
  // The last press may run past the end of the window, so the rates use the simulator's elapsed
  // time, not the requested seconds.
  const double elapsed = std::stod(fields.at("elapsed_us")) / 1e6;
  Load load;
  load.transfers = std::stol(fields.at("transfers"));
  load.transfersPerSec = static_cast<double>(load.transfers) / elapsed;
  // For example, 20000 us of bus time over 2 s gives 10 ms/s, or 1 % of the bus.
  load.busMsPerSec = std::stod(fields.at("bus_us")) / 1000.0 / elapsed;
  return load;
}

void RunSpeed(int hz, const Options& options) {
  // Declared first so that it outlives the daemon and the client, which both use it.
  e2e::PrivateBus bus;
  e2e::DaemonOptions daemonOptions;
  daemonOptions.build = HidBuild::kExpander;
  daemonOptions.board = "pi0";
  daemonOptions.hwsimInit = "i2c-speed " + std::to_string(hz) + ";i2c-pace on";
  e2e::DaemonUnderTest daemon(bus, daemonOptions);
  e2e::BusClient client(bus.Address());
  const std::string group = "expander I2C at " + std::to_string(hz / 1000) + " kHz";
  // Four phases of a third each: 30 idle seconds make 40 s per speed.
  const double seconds = options.idleSeconds / 3;

  auto report = [&](const std::string& phase, const Load& load) {
    Report({group, phase + ": transfers/s", load.transfersPerSec, "1/s", "", 0, 0, 0});
    // Bus time is the share of the bus the daemon occupies: ms per s is per mille.
    Report({group, phase + ": bus time", load.busMsPerSec, "ms/s", "", 0, 0, 0});
  };
  report("at rest", Measure(daemon, seconds, 0));
  client.CallHid("SetColor",
                 [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 100, 50, 25); });
  report("steady PWM colour", Measure(daemon, seconds, 0));
  client.CallHid("PulseColor",
                 [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 255, 0, 0, 1.0); });
  report("pulsing 1 s", Measure(daemon, seconds, 0));
  // Ends the pulse first, or its transfers would count towards the presses.
  client.CallHid("ClearColor");
  const Load presses = Measure(daemon, seconds, 20);
  report("20 presses/s", presses);
  // Divides by the nominal press count, so the 20 must match the rate passed to Measure: 800
  // transfers in 10 s make 4 per press.
  const double perPress = static_cast<double>(presses.transfers) / (seconds * 20);
  // Each edge: the interrupt flags and the captured values, two reads.
  Report({group, "transfers per press", perPress, "", "two edges, two reads each", 4, 1.05, 0});
  daemon.Stop();
}

}  // namespace
}  // namespace qn::bench

int main(int argc, char** argv) {
  const qn::bench::Options options = qn::bench::ParseOptions(argc, argv);
  if (!qn::e2e::BuildAvailable(qn::e2e::HidBuild::kExpander) ||
      !options.Wants(qn::e2e::HidBuild::kExpander)) {
    return 0;
  }
  for (int hz : {100000, 400000})
    qn::bench::RunSpeed(hz, options);
  return 0;
}
