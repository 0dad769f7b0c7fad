// Load on both builds (20 s, 60 s with --full; the suite's load test runs 8 s): 500 SetColor calls
// a second from five clients while buttons are pressed 20 times a second, after a phase of the
// same presses without calls. Prints lost and doubled presses, unanswered calls, call latency,
// press latency under load against the same daemon's without, and memory growth.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/benchoptions.h"
#include "common/figures.h"
#include "common/stats.h"
#include "daemonundertest.h"
#include "loaddriver.h"
#include "messagefuzzer.h"
#include "privatebus.h"

namespace qn::bench {
namespace {

void RunBuild(e2e::HidBuild build, const Options& options) {
  e2e::PrivateBus bus;
  e2e::DaemonOptions daemonOptions;
  daemonOptions.build = build;
  daemonOptions.board = "pi0";
  e2e::DaemonUnderTest daemon(bus, daemonOptions);
  // The same presses without calls first: the press latency the load is judged against.
  e2e::LoadOptions quiet;
  quiet.seconds = std::min(10.0, options.loadSeconds);
  quiet.clients = 0;
  quiet.callsPerSecond = 0;
  const e2e::LoadResult idle = e2e::RunLoad(daemon, bus.Address(), quiet);
  e2e::LoadOptions load;
  load.seconds = options.loadSeconds;
  load.clients = 5;
  const e2e::LoadResult r = e2e::RunLoad(daemon, bus.Address(), load);
  const std::string group = std::string(e2e::BuildName(build)) + " load " +
                            std::to_string(static_cast<int>(load.seconds)) + " s";

  int presses = 0;
  int lost = 0;
  int doubled = 0;
  for (const auto& [name, count] : r.presses) {
    presses += count;
    const int got = r.buttonPress.count(name) ? r.buttonPress.at(name) : 0;
    lost += got < count ? count - got : 0;
    doubled += got > count ? got - count : 0;
  }
  Report({group, "calls answered", static_cast<double>(r.callsOk), "", "calls made",
          static_cast<double>(r.callsSent), 0, 0});
  Report({group, "presses made", static_cast<double>(presses), "", "", 0, 0, 0});
  Report({group, "presses lost", static_cast<double>(lost), "", "", 0, 0, 0});
  Report({group, "presses doubled", static_cast<double>(doubled), "", "", 0, 0, 0});
  const Summary calls = Summarize(r.callLatencyUs);
  Report({group, "SetColor p50 under load", calls.p50, "us", "", 0, 0, 0});
  Report({group, "SetColor p99 under load", calls.p99, "us", "", 0, 0, 0});
  if (!r.pressLatencyUs.empty() && !idle.pressLatencyUs.empty()) {
    const Summary p = Summarize(r.pressLatencyUs);
    const Summary q = Summarize(idle.pressLatencyUs);
    Report({group, "press latency p50 under load", p.p50, "us", "without load p50", q.p50, 0, 0});
    Report({group, "press latency p99 under load", p.p99, "us", "without load p99", q.p99, 1.5, 0});
  }
  if (r.anonymousKb.size() >= 2) {
    Report({group, "private anonymous at the end", static_cast<double>(r.anonymousKb.back()), "KiB",
            "after 1 s", static_cast<double>(r.anonymousKb[1]), 1.05, 0});
    Report({group, "RSS at the end", static_cast<double>(r.rssKb.back()), "KiB", "after 1 s",
            static_cast<double>(r.rssKb[1]), 1.05, 0});
  }
  // Then 10 000 messages of the fuzzer, valid and not: memory must stay where the load left it.
  auto descriptors = [&] {
    std::error_code error;
    double n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(daemon.Pid()) + "/fd", error)) {
      (void)entry;
      ++n;
    }
    return n;
  };
  const double descriptorsBefore = descriptors();
  e2e::FuzzOptions fuzz;
  fuzz.build = build;
  const e2e::FuzzResult f = e2e::RunFuzzer(bus.Address(), fuzz);
  if (f.replies != f.expectingReply)
    Note(group + ": " + std::to_string(f.expectingReply - f.replies) + " fuzzer calls unanswered");
  const auto afterFirst = static_cast<double>(e2e::ProcessAnonymousKb(daemon.Pid()));
  if (!r.anonymousKb.empty()) {
    Report({group, "private anonymous after the fuzzer", afterFirst, "KiB", "after the load",
            static_cast<double>(r.anonymousKb.back()), 1.05, 0});
  }
  // A second run with another seed: growth that repeats is a leak, not the allocator settling.
  fuzz.seed = 2;
  e2e::RunFuzzer(bus.Address(), fuzz);
  Report({group, "private anonymous after a second fuzzer run",
          static_cast<double>(e2e::ProcessAnonymousKb(daemon.Pid())), "KiB", "after the first",
          afterFirst, 1.05, 0});
  // The fuzzer passes descriptors ('h' arguments): none may stay open in the daemon.
  Report({group, "open descriptors after the fuzzer", descriptors(), "", "before it",
          descriptorsBefore, 1.0, 0});
  daemon.Stop();
}

}  // namespace
}  // namespace qn::bench

int main(int argc, char** argv) {
  return qn::bench::RunForEachBuild(argc, argv, qn::bench::RunBuild);
}
