// Prints the expander LED's bus figures on the simulator with a paced bus at 100 and 400 kHz:
// OLAT writes and bus time per second at each pulse level, edge timing jitter, and how long a
// button interrupt waits for the bus. A measuring program, not a test.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busclient.h"
#include "childprocess.h"
#include "hidnames.h"
#include "hwsim_client.h"
#include "privatebus.h"
#include "programs.h"
#include "scratchdir.h"
#include "simcommands.h"
#include "syslogsink.h"

using namespace qn::e2e;

namespace {

// One entry of the simulator's OLAT log: the time in microseconds and the whole output register,
// from which Jitter shifts out the pin it follows.
struct Write {
  long long us;
  unsigned olat;
};

unsigned long Field(qnhwsim::Client& sim, const std::string& command, const std::string& key) {
  // Base 0 lets stoul take decimal values as well as ones with a 0x prefix.
  return std::stoul(qnhwsim::Client::Fields(sim.Ok(command)).at(key), nullptr, 0);
}

// Splits a comma-separated list of time:value items, so "1500:0x1000,1625:0x0000" becomes {1500,
// 4096} and {1625, 0}. An empty list gives an empty vector, because the first getline already
// fails.
std::vector<Write> OlatLog(qnhwsim::Client& sim) {
  std::vector<Write> out;
  std::stringstream in(qnhwsim::Client::Fields(sim.Ok("mcp-olat-log"))["writes"]);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t colon = item.find(':');
    out.push_back({std::stoll(item.substr(0, colon)),
                   static_cast<unsigned>(std::stoul(item.substr(colon + 1), nullptr, 0))});
  }
  return out;
}

void SetColor(BusClient& client, int r, int g, int b) {
  // The "y" type reads its variadic argument as an int, so plain ints may be passed here; each
  // must lie in 0 to 255.
  client.CallHid("SetColor", [&](sd_bus_message* m) { sd_bus_message_append(m, "yyy", r, g, b); });
}

// Median and 95th percentile of `values`.
std::string Spread(std::vector<double> values) {
  // A pin that never changes during the log has no edges to measure; the dash also keeps the
  // indexing below off an empty vector.
  if (values.empty()) {
    return "-";
  }
  std::sort(values.begin(), values.end());
  char text[48];
  // Both indexes stay below the size for any non-empty input: 20 values use elements 10 and 19, so
  // an even count takes the upper of the two middle values.
  std::snprintf(text, sizeof text, "%.0f/%.0f", values[values.size() / 2],
                values[values.size() * 95 / 100]);
  return text;
}

// Deviation (us) of each rising edge of `pin` from the cycle period, and of each falling edge
// from its rising edge plus the expected on-time: median/95th percentile of each.
void Jitter(const std::vector<Write>& log, unsigned pin, double cycleUs, double onUs,
            std::string* riseJitter, std::string* fallError) {
  std::vector<long long> rises;
  std::vector<long long> ons;
  bool level = false;
  long long rose = -1;
  for (const Write& w : log) {
    const bool now = (w.olat >> pin) & 1u;
    // Only changes of this pin count; a write that alters other channels leaves now equal to level
    // and adds nothing. High at 0, low at 500 and high at 4000 us give one on-time of 500 and one
    // period of 4000.
    if (now && !level) {
      rises.push_back(w.us);
      rose = w.us;
    } else if (!now && level && rose >= 0) {
      ons.push_back(w.us - rose);
    }
    level = now;
  }
  std::vector<double> rise;
  // Each period needs two rises, so n rises give n - 1 deviations and a single rise gives none.
  for (size_t i = 1; i < rises.size(); ++i) {
    rise.push_back(std::fabs(static_cast<double>(rises[i] - rises[i - 1]) - cycleUs));
  }
  std::vector<double> fall;
  for (long long on : ons) {
    fall.push_back(std::fabs(static_cast<double>(on) - onUs));
  }
  *riseJitter = Spread(rise);
  *fallError = Spread(fall);
}

// Worst and median wait (us) from INT falling to the INTF read getting the bus, over `presses`.
void ButtonWait(qnhwsim::Client& sim, int presses, double* worst, double* median) {
  std::vector<double> waits;
  for (int i = 0; i < presses; ++i) {
    // Alternates press and release, so each round makes a fresh edge on pin 8.
    sim.Ok(McpPress(8, i % 2 == 0));
    // The pause cycles through 7 to 11 ms, which moves the edges to different points of the PWM
    // cycle and leaves time for the interrupt to be served before its wait is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 + i % 5));
    waits.push_back(static_cast<double>(Field(sim, "mcp-int-times", "last_service_us")));
  }
  // The picks below need at least one element, so presses must be 1 or more.
  std::sort(waits.begin(), waits.end());
  *worst = waits.back();
  *median = waits[waits.size() / 2];
}

// Runs one daemon on its own bus at the given speed and prints both sets of figures. The locals
// are declared in order of dependence: destruction runs backwards, so the daemon goes before the
// socket directory, the syslog sink and the bus it uses.
void Measure(uint32_t speed) {
  PrivateBus bus;
  BusClient client(bus.Address());
  SyslogSink syslog;
  const ScratchDir dir("qn-pwm-figures");
  const std::string socket = dir.File("hwsim.sock");
  ChildOptions options;
  options.argv = {ExpanderServerProgram()};
  options.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.Address();
  options.env["LD_PRELOAD"] = HwsimPreload() + " " + SyslogSink::RecorderLibrary();
  options.env["QN_HWSIM_SOCKET"] = socket;
  options.env["QN_SYSLOG_SOCKET"] = syslog.Path();
  // Speed and pacing travel in the environment because the control connection is only opened once
  // the daemon is up.
  options.env["QN_HWSIM_INIT"] = "i2c-speed " + std::to_string(speed) + ";i2c-pace on";
  ChildProcess daemon(options);
  if (!syslog.WaitForLine("Initialization complete, listening to HID requests.")) {
    std::printf("the daemon did not start\n");
    return;
  }
  qnhwsim::Client sim(socket);
  // At 100 kHz this gives 300 us a slot and a cycle of 9.6 ms (104.2 Hz); at 400 kHz it gives 125
  // us and 4 ms (250 Hz).
  const double slotUs = speed >= 400000 ? 125.0 : 3.0e7 / speed;
  const double cycleUs = 32 * slotUs;
  std::printf("\nI2C at %u Hz: 32 levels, slot %.0f us, cycle %.2f ms (%.1f Hz)\n", speed, slotUs,
              cycleUs / 1000, 1e6 / cycleUs);
  std::printf("%-16s %10s %12s %12s %12s\n", "red level (step)", "writes/s", "bus ms/s",
              "period dev", "width err");
  std::printf("%-16s %10s %12s %12s %12s\n", "", "", "", "us med/p95", "us med/p95");
  for (int step = 0; step <= 34; step += 2) {
    // Past the last step: three channels at three partial levels (the most writes a cycle).
    const bool mix = step > 32;
    // Integer division rounds down: step 2 gives level 15, step 16 gives 127 and step 32 gives
    // 255.
    const int level = mix ? 200 : step * 255 / 32;
    if (mix) {
      SetColor(client, 200, 100, 30);
    } else {
      SetColor(client, level, 0, 0);
    }
    // Lets the new colour settle before the counters and the log are cleared, so the old colour's
    // writes stay out of the figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Ok("i2c-load reset");
    sim.Ok("mcp-olat-log clear");
    sim.Ok("mcp-olat-log on");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto load = qnhwsim::Client::Fields(sim.Ok("i2c-load"));
    sim.Ok("mcp-olat-log off");
    // Rates are divided by the simulator's own elapsed time, so a sleep that overruns does not
    // distort them.
    const double seconds = std::stod(load.at("elapsed_us")) / 1e6;
    std::string rise;
    std::string fall;
    // Turns the level back into whole slots, rounded to nearest: level 15 gives 607 / 255 = 2
    // slots, or 250 us at 400 kHz, and level 200 gives 25. The inner division must stay in
    // integers.
    Jitter(OlatLog(sim), 12, cycleUs, ((level * 32 + 127) / 255) * slotUs, &rise, &fall);
    char label[32];
    if (mix) {
      std::snprintf(label, sizeof label, "200,100,30");
    } else {
      std::snprintf(label, sizeof label, "%8d (%2d)", level, step);
    }
    std::printf("%-16s %10.0f %12.1f %12s %12s\n", label, std::stod(load.at("transfers")) / seconds,
                std::stod(load.at("bus_us")) / 1000 / seconds, rise.c_str(), fall.c_str());
  }
  struct Mix {
    const char* name;
    int r, g, b;
  };
  // The dark LED is the baseline against which the row with three partial levels shows what PWM
  // traffic adds to the wait.
  for (const Mix& mix : {Mix{"off", 0, 0, 0}, Mix{"3 levels", 200, 100, 30}}) {
    SetColor(client, mix.r, mix.g, mix.b);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Ok("i2c-load reset");
    double worst = 0;
    double median = 0;
    // The pauses of 100 presses add up to 900 ms, hence the rough 100 edges a second in the
    // printed text.
    ButtonWait(sim, 100, &worst, &median);
    const auto load = qnhwsim::Client::Fields(sim.Ok("i2c-load"));
    const double seconds = std::stod(load.at("elapsed_us")) / 1e6;
    std::printf(
        "LED %-9s: button interrupt to INTF read on the bus: median %.0f us, worst %.0f "
        "us; bus %.1f ms/s with 100 edges/s of buttons\n",
        mix.name, median, worst, std::stod(load.at("bus_us")) / 1000 / seconds);
  }
  daemon.Signal(SIGTERM);
  daemon.WaitForExit();
}

}  // namespace

int main() {
  if (ExpanderServerProgram().empty() || !HwsimAvailable()) {
    std::printf("no expander program or simulator in this tree\n");
    return 1;
  }
  Measure(100000);
  Measure(400000);
  return 0;
}
