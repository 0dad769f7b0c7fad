// Bus latencies of both builds beside the floor of the same bus: a signal a client sends to
// itself, SetColor and JackState round trips beside Peer.Ping, and button release to ButtonPress.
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

struct RoundTrips {
  std::vector<double> method;
  std::vector<double> ping;
  size_t methodErrors = 0;
  std::string firstError;
};

// One method, interleaved call by call with Peer.Ping to the same daemon.
RoundTrips MeasureRoundTrips(const std::string& address, const char* member, int count) {
  sd_bus* bus = Connect(address);
  RoundTrips out;
  std::mt19937 random(12);
  for (int i = 0; i < 2 * count; ++i) {
    const bool ping = (i % 2) == 1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const double start = MonotonicNow();
    int r = 0;
    if (ping) {
      r = sd_bus_call_method(bus, e2e::kHidName, e2e::kHidPath, "org.freedesktop.DBus.Peer", "Ping",
                             &error, &reply, "");
    } else if (std::string(member) == "SetColor") {
      r = sd_bus_call_method(bus, e2e::kHidName, e2e::kHidPath, e2e::kHidInterface, member, &error,
                             &reply, "yyy", static_cast<uint8_t>(random()),
                             static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
    } else {
      r = sd_bus_call_method(bus, e2e::kHidName, e2e::kHidPath, e2e::kHidInterface, member, &error,
                             &reply, "");
    }
    const double elapsed = Micro(MonotonicNow() - start);
    (ping ? out.ping : out.method).push_back(elapsed);
    if (r < 0 && !ping) {
      if (out.methodErrors++ == 0)
        out.firstError = error.name ? error.name : "?";
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_flush_close_unref(bus);
  return out;
}

// Release edge to the arrival of ButtonPress at an outside client; empty when the build sends
// no ButtonPress (buttons not wired).
// The simulator stamps the edge while it runs the release command: between the moment the
// command is sent and the moment its reply is read. Upper: from the edge's own time stamp when
// the reply carries it (time=, CLOCK_MONOTONIC ns), else from the send; lower: from the reply.
struct ButtonLatency {
  std::vector<double> upper;
  std::vector<double> lower;
  std::vector<double> command;  // the release command's round trip
};

ButtonLatency MeasureButtons(e2e::DaemonUnderTest& daemon, const std::string& address, int count) {
  e2e::SignalRecorder recorder(address);
  const std::vector<e2e::PanelButton> buttons = e2e::PanelButtons(daemon.Build());
  const auto hold = std::chrono::milliseconds(e2e::ShortPressHoldMs(daemon.Build()));
  ButtonLatency out;
  for (int i = 0; i < count; ++i) {
    const e2e::PanelButton& b = buttons[static_cast<size_t>(i) % buttons.size()];
    daemon.Hwsim().Ok(b.down);
    std::this_thread::sleep_for(hold);
    const size_t before = recorder.Count("ButtonPress");
    const double sent = MonotonicNow();
    const auto reply = qnhwsim::Client::Fields(daemon.Hwsim().Ok(b.up));
    const double replied = MonotonicNow();
    const auto stamp = reply.find("time");
    const double edge = stamp != reply.end() ? std::stod(stamp->second) / 1e9 : sent;
    if (!recorder.WaitForCount("ButtonPress", before + 1, std::chrono::milliseconds(2000))) {
      if (i == 0)
        return {};
      fprintf(stderr, "bench: press %d of %s was not reported\n", i, b.name.c_str());
      continue;
    }
    const double arrival = recorder.Arrival("ButtonPress", before);
    out.upper.push_back(Micro(arrival - edge));
    out.lower.push_back(Micro(std::max(0.0, arrival - replied)));
    out.command.push_back(Micro(replied - sent));
    // The expander reports the release (ButtonUp) before the press; let both go by.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

void ReportLatency(const std::string& group, const std::string& what, const Summary& s,
                   const Summary& floor, const std::string& floorName, double goalP50Ratio,
                   double goalP99Us) {
  Report({group, what + " p50", s.p50, "us", floorName + " p50", floor.p50, goalP50Ratio, 0});
  Report({group, what + " p99", s.p99, "us", floorName + " p99", floor.p99, 0, goalP99Us});
  Report({group, what + " max", s.max, "us", floorName + " max", floor.max, 0, 0});
}

void RunBuild(HidBuild build, const Options& options) {
  e2e::PrivateBus bus;
  e2e::DaemonOptions daemonOptions;
  daemonOptions.build = build;
  daemonOptions.board = "pi0";
  e2e::DaemonUnderTest daemon(bus, daemonOptions);
  const std::string name = e2e::BuildName(build);

  const std::vector<double> floorSamples = MeasureFloor(bus.Address(), options.floorCount);
  const Summary floor = Summarize(floorSamples);
  const std::string floorGroup = name + " bus floor";
  Report({floorGroup, "self signal p50", floor.p50, "us", "", 0, 0, 0});
  Report({floorGroup, "self signal p99", floor.p99, "us", "", 0, 0, 0});

  std::vector<const char*> members = {"SetColor"};
  if (build == HidBuild::kExpander)
    members.push_back("JackState");
  for (const char* member : members) {
    RoundTrips rt = MeasureRoundTrips(bus.Address(), member, options.roundTrips);
    const Summary m = Summarize(rt.method);
    const Summary ping = Summarize(rt.ping);
    const std::string group = name + " " + member + " round trip";
    Report({group, std::string(member) + " p50", m.p50, "us", "Ping p50", ping.p50, 1.15, 0});
    Report({group, std::string(member) + " p99", m.p99, "us", "Ping p99", ping.p99, 0, 0});
    if (rt.methodErrors > 0) {
      Note(name + " " + member + ": " + std::to_string(rt.methodErrors) + " of " +
           std::to_string(rt.method.size()) + " calls answered with " + rt.firstError);
    }
    WriteSamples(name + "-" + member, rt.method);
    WriteSamples(name + "-ping-" + member, rt.ping);
  }

  const ButtonLatency buttons = MeasureButtons(daemon, bus.Address(), options.presses);
  if (buttons.upper.empty()) {
    Note(name + ": no ButtonPress for a press; button latency not measured");
  } else {
    const std::string group = name + " button release to ButtonPress";
    ReportLatency(group, "latency", Summarize(buttons.upper), floor, "self signal", 1.2, 1000);
    ReportLatency(group, "latency after the command reply", Summarize(buttons.lower), floor,
                  "self signal", 1.2, 1000);
    const Summary command = Summarize(buttons.command);
    Report({group, "release command round trip p50", command.p50, "us", "", 0, 0, 0});
    WriteSamples(name + "-button", buttons.upper);
  }
  WriteSamples(name + "-floor", floorSamples);
  daemon.Stop();
}

}  // namespace
}  // namespace qn::bench

int main(int argc, char** argv) {
  return qn::bench::RunForEachBuild(argc, argv, qn::bench::RunBuild);
}
