// Idle cost of both builds: CPU, wake-ups, threads and memory over a steady colour and a pulse,
// beside the wake-ups the design implies, a process doing only the same waits, and the reference
// program (one thread that waits for events only).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "busclient.h"
#include "childprocess.h"
#include "common/benchoptions.h"
#include "common/figures.h"
#include "common/procsample.h"
#include "common/reference.h"
#include "daemonundertest.h"
#include "privatebus.h"
#include "programs.h"

namespace qn::bench {
namespace {

using e2e::HidBuild;

// One periodic wait of a daemon thread: its period and whether it is a kernel wait with a
// time-out (poll) or a plain sleep.
struct Wait {
  const char* what;
  bool poll;
  long us;
  int descriptors = 1;  // polled at once
};

// The waits the design gives each build at rest; the main thread (the bus loop) only waits for
// traffic and adds none.
std::vector<Wait> RestWaits(HidBuild build) {
  if (build == HidBuild::kGpio) {
    return {{"press timer scan", false, 50000},
            {"home button wait", true, 20000},
            {"button group wait", true, 20000, 7}};
  }
  return {{"press timer scan", false, 50000}, {"interrupt listener wait", true, 20000}};
}

// A pulse of 1 s: 32 steps up and 32 down. The GPIO build sleeps interval * 1e6 / 64 per step
// for periods up to 2 s; the expander always does.
constexpr double kPulseInterval = 1.0;
constexpr long kPulseStepUs = 15625;

double FloorWakeups(const std::vector<Wait>& waits) {
  double perSecond = 0;
  for (const Wait& w : waits)
    perSecond += 1e6 / static_cast<double>(w.us);
  return perSecond;
}

// Under the simulator, as the daemon runs: its wrappers of ppoll and read are part of every
// wait of both, and its allocations part of both memory figures.
std::unique_ptr<e2e::ChildProcess> StartReference(const e2e::PrivateBus& bus,
                                                  const std::vector<Wait>& waits) {
  e2e::ProgramOptions options;
  options.underHwsim = true;
  options.env["QN_HWSIM_BOARD"] = "pi0";
  for (const Wait& w : waits)
    options.args.push_back(std::string(w.poll ? "poll:" : "sleep:") + std::to_string(w.us) +
                           (w.descriptors > 1 ? "x" + std::to_string(w.descriptors) : ""));
  auto reference = e2e::StartOnBus(bus, QN_BENCH_IDLE_REFERENCE, options);
  reference->WaitForStdoutLine("ready");
  return reference;
}

struct PhaseResult {
  Rates daemon;
  Rates reference;
  ProcessCost daemonEnd;
  ProcessCost referenceEnd;
};

PhaseResult MeasurePhase(pid_t daemon, pid_t reference, double seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the phase's threads have started
  const ProcessCost d0 = SampleProcess(daemon);
  const ProcessCost r0 = SampleProcess(reference);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  PhaseResult out;
  out.daemonEnd = SampleProcess(daemon);
  out.referenceEnd = SampleProcess(reference);
  out.daemon = Between(d0, out.daemonEnd);
  out.reference = Between(r0, out.referenceEnd);
  return out;
}

// The CPU goal holds at rest; a pulse adds the LED's own work to each of its wake-ups.
void ReportPhase(const std::string& group, const PhaseResult& p, const std::vector<Wait>& waits,
                 bool atRest) {
  const double floor = FloorWakeups(waits);
  Report({group, "wake-ups/s", p.daemon.switchesPerSec, "1/s", "design floor", floor, 1.05, 0});
  Report({group, "reference wake-ups/s", p.reference.switchesPerSec, "1/s", "design floor", floor,
          0, 0});
  Report({group, "CPU", p.daemon.cpuPercent, "%", "reference CPU", p.reference.cpuPercent, 0, 0});
  // CPU time per wake-up, in microseconds: what each wait costs beyond the waiting itself.
  auto perWake = [](const Rates& r) {
    return r.switchesPerSec > 0 ? r.cpuPercent / 100 * 1e6 / r.switchesPerSec : 0;
  };
  Report({group, "CPU per wake-up", perWake(p.daemon), "us", "reference", perWake(p.reference),
          atRest ? 1.2 : 0, 0});
  Report({group, "threads", static_cast<double>(p.daemon.threads), "", "design",
          static_cast<double>(waits.size() + 1), 0, 0});
  Report({group, "private anonymous", static_cast<double>(p.daemonEnd.anonymousKb), "KiB",
          "reference", static_cast<double>(p.referenceEnd.anonymousKb), 0, 1024});
  Report({group, "RSS", static_cast<double>(p.daemonEnd.rssKb), "KiB", "reference",
          static_cast<double>(p.referenceEnd.rssKb), 0, 0});
  Report({group, "RSS high-water", static_cast<double>(p.daemonEnd.rssPeakKb), "KiB", "reference",
          static_cast<double>(p.referenceEnd.rssPeakKb), 0, 0});
  if (p.daemon.threadsChanged)
    Note(group + ": a daemon thread came or went during the measurement");
}

void RunBuild(HidBuild build, const Options& options) {
  e2e::PrivateBus bus;
  e2e::DaemonOptions daemonOptions;
  daemonOptions.build = build;
  daemonOptions.board = "pi0";
  // No control socket: its thread would be counted with the daemon's.
  daemonOptions.controlSocket = false;
  e2e::DaemonUnderTest daemon(bus, daemonOptions);
  e2e::BusClient client(bus.Address());
  const std::string name = e2e::BuildName(build);

  // The expander shows full and zero channels with plain outputs; any other level runs its
  // software PWM, whose own wake-ups are not part of the rest floor.
  const bool gpio = build == HidBuild::kGpio;
  const e2e::CallResult steady = client.CallHid("SetColor", [gpio](sd_bus_message* m) {
    sd_bus_message_append(m, "yyy", 255, 0, gpio ? 16 : 255);
  });
  if (!steady.ok)
    Note(name + ": SetColor answered " + steady.errorName);
  std::vector<Wait> waits = RestWaits(build);
  {
    auto reference = StartReference(bus, waits);
    Reference program(bus, build);
    const ProcessCost r0 = SampleProcess(program.Pid());
    const PhaseResult p = MeasurePhase(daemon.Pid(), reference->Pid(), options.idleSeconds);
    const Rates r = Between(r0, SampleProcess(program.Pid()));
    ReportPhase(name + " idle, steady colour", p, waits, true);
    Report({name + " idle, steady colour", "reference program wake-ups/s", r.switchesPerSec, "1/s",
            "", 0, 0, 0});
    Report(
        {name + " idle, steady colour", "reference program CPU", r.cpuPercent, "%", "", 0, 0, 0});
  }

  const e2e::CallResult pulse = client.CallHid("PulseColor", [](sd_bus_message* m) {
    sd_bus_message_append(m, "yyyd", 0, 0, 255, kPulseInterval);
  });
  if (!pulse.ok)
    Note(name + ": PulseColor answered " + pulse.errorName);
  waits.push_back({"pulse step", false, kPulseStepUs});
  if (!gpio) {
    Note(name +
         " pulsing: the floor and the reference leave out the software PWM of the "
         "expander's LED pins, which wakes once per level change of a PWM cycle");
  }
  {
    auto reference = StartReference(bus, waits);
    const PhaseResult p = MeasurePhase(daemon.Pid(), reference->Pid(), options.idleSeconds);
    ReportPhase(name + " idle, pulsing 1 s", p, waits, false);
  }
  client.CallHid("ClearColor");
  daemon.Stop();
}

}  // namespace
}  // namespace qn::bench

int main(int argc, char** argv) {
  return qn::bench::RunForEachBuild(argc, argv, qn::bench::RunBuild);
}
