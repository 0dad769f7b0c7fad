// Load on a running daemon: SetColor calls at a fixed rate from several clients while the
// simulator presses buttons at a fixed rate; counts calls, replies, presses and signals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemonundertest.h"

namespace qn::e2e {

struct LoadOptions {
  double seconds = 10;
  int callsPerSecond = 500;
  int clients = 4;
  int pressesPerSecond = 20;
  int holdMs = 0;  // how long each press is held; 0: ShortPressHoldMs of the build
};

struct LoadResult {
  int callsSent = 0;
  int callsOk = 0;
  std::map<std::string, int> callErrors;  // by error name (a timeout counts here too)
  std::vector<double> callLatencyUs;
  std::map<std::string, int> presses;      // made, by button name
  std::map<std::string, int> buttonPress;  // ButtonPress signals received, by button name
  std::map<std::string, int> buttonDown;
  std::map<std::string, int> buttonUp;
  std::vector<double> pressLatencyUs;  // release to ButtonPress, where the counts agree
  std::vector<uint64_t> rssKb;         // the daemon's VmRSS, about once a second
  std::vector<uint64_t> anonymousKb;   // its private anonymous memory, likewise
};

// Runs the load on daemon (reached on the bus at address) from the calling thread, which
// presses the buttons; the callers run on threads of their own.
LoadResult RunLoad(DaemonUnderTest& daemon, const std::string& address, const LoadOptions& options);

// VmRSS and smaps_rollup Anonymous of a process, in KiB (0 when unreadable).
uint64_t ProcessRssKb(pid_t pid);
uint64_t ProcessAnonymousKb(pid_t pid);

}  // namespace qn::e2e
