// What the kernel says a process costs: CPU time and context switches per thread, memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qn::bench {

struct ThreadCost {
  pid_t tid = 0;
  std::string comm;
  uint64_t cpuNs = 0;     // time on a CPU (schedstat; utime + stime of stat where it is missing)
  uint64_t switches = 0;  // voluntary + involuntary context switches
};

struct ProcessCost {
  double monotonicSec = 0;          // when the sample was taken
  std::vector<ThreadCost> threads;  // the simulator's own threads left out
  uint64_t rssKb = 0;               // VmRSS
  uint64_t rssPeakKb = 0;           // VmHWM
  uint64_t anonymousKb = 0;         // smaps_rollup Anonymous: private anonymous memory
  bool ok = false;                  // false when the process was gone
};

// Reads /proc/PID/status, /proc/PID/smaps_rollup and every /proc/PID/task/*. Any thread.
ProcessCost SampleProcess(pid_t pid);

// Cost between two samples of one process, over the threads present in both.
struct Rates {
  double seconds = 0;
  double cpuPercent = 0;  // of one CPU
  double switchesPerSec = 0;
  size_t threads = 0;           // threads present in both samples
  bool threadsChanged = false;  // a thread came or went in between
};
Rates Between(const ProcessCost& first, const ProcessCost& last);

}  // namespace qn::bench
