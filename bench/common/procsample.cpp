// What the kernel says a process costs: CPU time and context switches per thread, memory.
#include "procsample.h"

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qn::bench {

namespace {

// "Name:   123 kB" lines of a status-like file.
std::map<std::string, uint64_t> Fields(const std::string& path) {
  std::map<std::string, uint64_t> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::istringstream value(line.substr(colon + 1));
    uint64_t n = 0;
    // Only the leading number is kept and the unit is dropped: "VmRSS: 5120 kB" stores 5120. Lines
    // whose value does not start with a number are left out of the map.
    if (value >> n)
      fields[line.substr(0, colon)] = n;
  }
  return fields;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// utime + stime of a stat line, in nanoseconds (the name in parentheses may hold blanks).
uint64_t StatCpuNs(const std::string& stat) {
  // The last parenthesis is searched for because the name may itself contain one. Skipping two
  // characters past it lands on field 3.
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  uint64_t utime = 0;
  uint64_t stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  rest >> utime >> stime;
  const long hz = sysconf(_SC_CLK_TCK);
  // Multiplying before dividing keeps the fraction of a second: at 100 ticks per second, 250 ticks
  // give 2500000000 ns.
  return (utime + stime) * 1000000000ull / static_cast<uint64_t>(hz > 0 ? hz : 100);
}

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

ProcessCost SampleProcess(pid_t pid) {
  ProcessCost cost;
  const std::string base = "/proc/" + std::to_string(pid);
  // One stamp, taken before the threads are walked, stands for the whole sample; Between divides
  // by the distance of two such stamps.
  cost.monotonicSec = Now();
  std::error_code error;
  // With the error argument, a task directory that cannot be opened gives an empty range instead
  // of an exception, so a vanished process ends with no threads and ok false.
  for (const auto& entry : std::filesystem::directory_iterator(base + "/task", error)) {
    ThreadCost t;
    t.tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    const std::string dir = entry.path().string();
    t.comm = FirstLine(dir + "/comm");
    // The simulator's threads are the test bench's, not the daemon's.
    if (t.comm.rfind("qnhwsim", 0) == 0)
      continue;
    std::istringstream schedstat(FirstLine(dir + "/schedstat"));
    // The first field of schedstat is already in nanoseconds. When it cannot be read, the coarser
    // clock ticks of stat take its place.
    if (!(schedstat >> t.cpuNs))
      t.cpuNs = StatCpuNs(FirstLine(dir + "/stat"));
    const auto status = Fields(dir + "/status");
    // A missing key counts as zero and does not throw.
    auto get = [&](const char* key) {
      const auto it = status.find(key);
      return it == status.end() ? uint64_t{0} : it->second;
    };
    t.switches = get("voluntary_ctxt_switches") + get("nonvoluntary_ctxt_switches");
    cost.threads.push_back(t);
  }
  const auto status = Fields(base + "/status");
  const auto rollup = Fields(base + "/smaps_rollup");
  // Returning here leaves ok false even if some threads were read before the process went away, so
  // callers must check ok before using the figures.
  if (status.empty())
    return cost;
  cost.rssKb = status.count("VmRSS") ? status.at("VmRSS") : 0;
  cost.rssPeakKb = status.count("VmHWM") ? status.at("VmHWM") : 0;
  cost.anonymousKb = rollup.count("Anonymous") ? rollup.at("Anonymous") : 0;
  cost.ok = !cost.threads.empty();
  return cost;
}

// Threads are matched by tid and the growth of their counters is summed. The counters are
// unsigned, so first must be the earlier sample. CPU time of 0.5 s over 10 s gives 5 percent, and
// two threads busy throughout give 200.
Rates Between(const ProcessCost& first, const ProcessCost& last) {
  Rates r;
  r.seconds = last.monotonicSec - first.monotonicSec;
  // The pointers refer into first.threads, which stays unchanged for the whole call.
  std::map<pid_t, const ThreadCost*> before;
  for (const ThreadCost& t : first.threads)
    before[t.tid] = &t;
  uint64_t cpu = 0;
  uint64_t switches = 0;
  for (const ThreadCost& t : last.threads) {
    const auto it = before.find(t.tid);
    if (it == before.end()) {
      r.threadsChanged = true;
      continue;
    }
    ++r.threads;
    cpu += t.cpuNs - it->second->cpuNs;
    switches += t.switches - it->second->switches;
  }
  // The loop above notices only new threads. Fewer matches than first had threads means that one
  // ended: 5 before and 4 matched sets the flag.
  if (r.threads != first.threads.size())
    r.threadsChanged = true;
  if (r.seconds > 0) {
    r.cpuPercent = static_cast<double>(cpu) / 1e9 / r.seconds * 100.0;
    r.switchesPerSec = static_cast<double>(switches) / r.seconds;
  }
  return r;
}

}  // namespace qn::bench
