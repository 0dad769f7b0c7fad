// Bus latencies of both builds against the reference program, measured interleaved on one bus:
// each press and each call goes to one program in turn, the first program rotated, so that the
// machine's drift falls on both alike. The second floor is a signal a client sends to itself.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/benchoptions.h"
#include "common/figures.h"
#include "common/reference.h"
#include "common/senderrecorder.h"
#include "common/stats.h"
#include "daemonundertest.h"
#include "hidnames.h"
#include "hwsim_client.h"
#include "panelbuttons.h"
#include "privatebus.h"
#include "signalrecorder.h"

namespace qn::bench {
namespace {

using e2e::HidBuild;
using e2e::MonotonicNow;

constexpr const char* kFloorInterface = "org.example.QnBench";

sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    fprintf(stderr, "bench: cannot connect to the private bus\n");
    exit(1);
  }
  return bus;
}

double Micro(double seconds) {
  return seconds * 1e6;
}

// Emission to arrival of a signal the client sends to itself, through the bus daemon.
std::vector<double> MeasureFloor(const std::string& address, int count) {
  sd_bus* bus = Connect(address);
  const char* unique = nullptr;
  sd_bus_get_unique_name(bus, &unique);
  bool arrived = false;
  const std::string rule =
      std::string("type='signal',sender='") + unique + "',interface='" + kFloorInterface + "'";
  sd_bus_add_match(
      bus, nullptr, rule.c_str(),
      [](sd_bus_message*, void* flag, sd_bus_error*) {
        *static_cast<bool*>(flag) = true;
        return 0;
      },
      &arrived);
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    arrived = false;
    const double sent = MonotonicNow();
    sd_bus_emit_signal(bus, "/org/example/QnBench", kFloorInterface, "Floor", "s", "BTN_OK");
    while (!arrived) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0)
        break;
      if (r == 0)
        sd_bus_wait(bus, 1000000);
    }
    samples.push_back(Micro(MonotonicNow() - sent));
  }
  sd_bus_flush_close_unref(bus);
  return samples;
}

// One program under measurement: where its calls go, who sends its signals, its simulator.
struct Program {
  std::string label;        // "daemon" or "reference"
  std::string destination;  // bus name its calls go to
  std::string sender;       // unique name its signals carry
  qnhwsim::Client* hwsim;
};

std::string NameOwner(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string owner;
  const char* text = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", name) >= 0 &&
      sd_bus_message_read(reply, "s", &text) > 0) {
    owner = text;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owner;
}

struct RoundTrips {
  std::vector<double> daemon;     // the member on the daemon
  std::vector<double> reference;  // SetColor on the reference (SetColor runs only)
  std::vector<double> ping;       // Peer.Ping on the daemon
  size_t errors = 0;
  std::string firstError;
};

double Call(sd_bus* bus, const std::string& destination, const char* interface, const char* member,
            std::mt19937& random, RoundTrips& out) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const double start = MonotonicNow();
  int r = 0;
  if (std::string(member) == "SetColor") {
    r = sd_bus_call_method(bus, destination.c_str(), e2e::kHidPath, interface, member, &error,
                           &reply, "yyy", static_cast<uint8_t>(random()),
                           static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
  } else {
    r = sd_bus_call_method(bus, destination.c_str(), e2e::kHidPath, interface, member, &error,
                           &reply, "");
  }
  const double elapsed = Micro(MonotonicNow() - start);
  if (r < 0 && out.errors++ == 0)
    out.firstError = std::string(member) + ": " + (error.name ? error.name : "?");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return elapsed;
}

// The member on the daemon, SetColor on the reference (when the member is SetColor) and Ping on
// the daemon, call after call, the first of each round rotated.
RoundTrips MeasureRoundTrips(const std::string& address, const Program& daemon,
                             const Program& reference, const char* member, int count) {
  sd_bus* bus = Connect(address);
  RoundTrips out;
  std::mt19937 random(12);
  const bool withReference = std::string(member) == "SetColor";
  const int kinds = withReference ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < kinds; ++j) {
      const int kind = (i + j) % kinds;
      if (kind == 0) {
        out.daemon.push_back(
            Call(bus, daemon.destination, e2e::kHidInterface, member, random, out));
      } else if (kind == 1) {
        out.ping.push_back(
            Call(bus, daemon.destination, "org.freedesktop.DBus.Peer", "Ping", random, out));
      } else {
        out.reference.push_back(
            Call(bus, reference.destination, e2e::kHidInterface, "SetColor", random, out));
      }
    }
  }
  sd_bus_flush_close_unref(bus);
  return out;
}

// Edge to the arrival of the signal at an outside client, per program. The simulator stamps a
// GPIO edge while it runs the command (time=, CLOCK_MONOTONIC ns, in the reply); an expander
// press has no stamp, so its edge is taken when the command is sent (an upper bound).
struct PressLatency {
  std::vector<double> edge;     // GPIO: release to ButtonPress; expander: INT edge to ButtonDown
  std::vector<double> release;  // expander only: release command to ButtonPress
  size_t lost = 0;
};

double EdgeTime(const std::string& reply, double sent) {
  const auto fields = qnhwsim::Client::Fields(reply);
  const auto stamp = fields.find("time");
  return stamp != fields.end() ? std::stod(stamp->second) / 1e9 : sent;
}

void PressOnce(const Program& p, const e2e::PanelButton& b, bool expander,
               std::chrono::milliseconds hold, SenderRecorder& recorder, PressLatency& out) {
  const auto timeout = std::chrono::milliseconds(2000);
  const size_t downs = recorder.Count(p.sender, "ButtonDown");
  const size_t presses = recorder.Count(p.sender, "ButtonPress");
  double sent = MonotonicNow();
  std::string reply = p.hwsim->Ok(b.down);
  if (expander) {
    const double at = recorder.WaitForArrival(p.sender, "ButtonDown", downs, timeout);
    if (at == 0) {
      ++out.lost;
      return;
    }
    out.edge.push_back(Micro(at - EdgeTime(reply, sent)));
  }
  std::this_thread::sleep_for(hold);
  sent = MonotonicNow();
  reply = p.hwsim->Ok(b.up);
  const double at = recorder.WaitForArrival(p.sender, "ButtonPress", presses, timeout);
  if (at == 0) {
    ++out.lost;
    return;
  }
  (expander ? out.release : out.edge).push_back(Micro(at - EdgeTime(reply, sent)));
  // The expander's ButtonUp and the last log lines go by before the next press.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Presses, one program after the other, the first of each round rotated.
std::vector<PressLatency> MeasurePresses(const std::vector<Program>& programs, e2e::HidBuild build,
                                         const std::string& address, int count) {
  SenderRecorder recorder(address);
  const std::vector<e2e::PanelButton> buttons = e2e::PanelButtons(build);
  const auto hold = std::chrono::milliseconds(e2e::ShortPressHoldMs(build));
  std::vector<PressLatency> out(programs.size());
  for (int i = 0; i < count; ++i) {
    const e2e::PanelButton& b = buttons[static_cast<size_t>(i) % buttons.size()];
    for (size_t j = 0; j < programs.size(); ++j) {
      const size_t k = (static_cast<size_t>(i) + j) % programs.size();
      PressOnce(programs[k], b, build == HidBuild::kExpander, hold, recorder, out[k]);
    }
  }
  return out;
}

// p50 and p99 of the daemon against the reference (goals as ratios), max without a goal, and
// the reference against the bus's own floor.
void ReportAgainstReference(const std::string& group, const std::vector<double>& daemon,
                            const std::vector<double>& reference, double goalP50, double goalP99) {
  const Summary d = Summarize(daemon);
  const Summary r = Summarize(reference);
  Report({group, "daemon p50", d.p50, "us", "reference p50", r.p50, goalP50, 0});
  Report({group, "daemon p99", d.p99, "us", "reference p99", r.p99, goalP99, 0});
  Report({group, "daemon max", d.max, "us", "reference max", r.max, 0, 0});
}

void RunBuild(HidBuild build, const Options& options) {
  e2e::PrivateBus bus;
  e2e::DaemonOptions daemonOptions;
  daemonOptions.build = build;
  daemonOptions.board = "pi0";
  e2e::DaemonUnderTest daemon(bus, daemonOptions);
  Reference reference(bus, build);
  const std::string name = e2e::BuildName(build);

  sd_bus* client = Connect(bus.Address());
  const Program daemonProgram{"daemon", e2e::kHidName, NameOwner(client, e2e::kHidName),
                              &daemon.Hwsim()};
  sd_bus_flush_close_unref(client);
  const Program referenceProgram{"reference", reference.UniqueName(), reference.UniqueName(),
                                 &reference.Hwsim()};
  if (daemonProgram.sender.empty() || referenceProgram.sender.empty() ||
      daemonProgram.sender == referenceProgram.sender) {
    fprintf(stderr, "bench: the daemon and the reference are not two senders on the bus\n");
    exit(1);
  }

  const std::vector<double> floorSamples = MeasureFloor(bus.Address(), options.floorCount);
  const Summary floor = Summarize(floorSamples);
  const std::string floorGroup = name + " bus floor";
  Report({floorGroup, "self signal p50", floor.p50, "us", "", 0, 0, 0});
  Report({floorGroup, "self signal p99", floor.p99, "us", "", 0, 0, 0});
  WriteSamples(name + "-self-signal", floorSamples);

  const std::vector<PressLatency> presses =
      MeasurePresses({daemonProgram, referenceProgram}, build, bus.Address(), options.presses);
  const bool expander = build == HidBuild::kExpander;
  if (presses[0].edge.empty() || presses[1].edge.empty()) {
    Note(name + ": a program sent no signal for a press; press latency not measured");
  } else {
    const std::string what = expander ? " interrupt edge to ButtonDown" : " release to ButtonPress";
    ReportAgainstReference(name + what, presses[0].edge, presses[1].edge, 1.2, 1.3);
    const Summary r = Summarize(presses[1].edge);
    Report({name + what, "reference p50", r.p50, "us", "self signal p50", floor.p50, 0, 0});
    WriteSamples(name + "-daemon-press", presses[0].edge);
    WriteSamples(name + "-reference-press", presses[1].edge);
    if (expander) {
      ReportAgainstReference(name + " release to ButtonPress", presses[0].release,
                             presses[1].release, 0, 0);
    }
  }
  for (size_t k = 0; k < presses.size(); ++k) {
    if (presses[k].lost > 0) {
      Note(name + " " + (k == 0 ? "daemon" : "reference") + ": " + std::to_string(presses[k].lost) +
           " presses without their signal");
    }
  }

  std::vector<const char*> members = {"SetColor"};
  if (expander)
    members.push_back("JackState");
  for (const char* member : members) {
    const RoundTrips rt = MeasureRoundTrips(bus.Address(), daemonProgram, referenceProgram, member,
                                            options.roundTrips);
    const std::string group = name + " " + member + " round trip";
    const Summary m = Summarize(rt.daemon);
    const Summary ping = Summarize(rt.ping);
    if (!rt.reference.empty()) {
      ReportAgainstReference(group, rt.daemon, rt.reference, 1.1, 0);
      WriteSamples(name + "-reference-SetColor", rt.reference);
    }
    Report({group, "daemon p50", m.p50, "us", "daemon Ping p50", ping.p50, 0, 0});
    if (rt.errors > 0) {
      Note(name + " " + member + ": " + std::to_string(rt.errors) + " calls failed, first " +
           rt.firstError);
    }
    WriteSamples(name + "-daemon-" + member, rt.daemon);
  }
  daemon.Stop();
}

}  // namespace
}  // namespace qn::bench

int main(int argc, char** argv) {
  return qn::bench::RunForEachBuild(argc, argv, qn::bench::RunBuild);
}
