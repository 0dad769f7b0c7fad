// /dev/mem over the simulated physical memory, and the mem-read / mem-write commands.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"

namespace qnhwsim::board {

inline constexpr const char* kDevMemPath = "/dev/mem";
inline constexpr unsigned kDevMemMajor = 1;
inline constexpr unsigned kDevMemMinor = 1;

// Opening /dev/mem gives a descriptor of the memory file itself, so programs
// read, write and mmap it natively; the first open starts the clock follower
// (see FollowClockBusy), which also runs the tasks other models add. Any thread;
// the control thread calls Command().
class MemDevice : public Device {
 public:
  const char* const* PathPatterns() const override;
  std::optional<int> Open(const std::string& path, int flags, mode_t mode) override;
  std::optional<int> Stat(const std::string& path, struct stat* st) override;
  std::optional<int> Access(const std::string& path, int mode) override;
  void Closed(int fd) override;
  std::optional<std::string> Command(const std::vector<std::string>& words) override;
  std::vector<std::string> CommandNames() const override;
};

// True when fd is an open /dev/mem descriptor. Any thread; async-signal-unsafe.
bool IsDevMemDescriptor(int fd);

// Thread name of the clock follower below.
inline constexpr const char* kClockFollowerName = "qnhwsim-clock";

// Makes the BUSY bit of the PCM and PWM clock controls equal their ENAB bit,
// as the clock manager does once a clock has started or stopped. A program's
// stores to its mapping cannot be trapped, so a background thread (with
// every signal blocked) repeats this every millisecond from the first open
// of /dev/mem on; control
// commands call it before reading. Any thread.
void FollowClockBusy();

// Adds `task` to what the clock follower runs after FollowClockBusy, every millisecond. For
// static initialisers of other models; at most four tasks.
void AddFollowerTask(void (*task)());

}  // namespace qnhwsim::board
