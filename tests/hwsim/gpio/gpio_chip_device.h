// The simulated GPIO character device gpiochip0 as libgpiod 1.6 sees it (v1 uAPI).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/device.h"
#include "gpio/chip_state.h"

namespace qnhwsim {

// Paths: /dev/gpiochip0 (a character device 254:0, listed in /dev) and its
// sysfs "dev" attribute. Chip descriptors take the chip ioctls; line handle
// descriptors (eventfds) the value and config ioctls; line event descriptors
// are pipes the program reads and polls natively. While a read fault is set on
// a line (gpio-fault), the number of each of its event descriptors holds an
// eventfd that always polls readable, reads fail with EIO, and the pipe, kept
// aside, still collects the events.
//
// Threads: every operation may come from any thread of the host program or
// from the control thread; the process's requests are guarded by mutex_, the
// line table by GpioChipLock (taken after mutex_).
class GpioChipDevice : public Device {
 public:
  GpioChipDevice() = default;

  const char* const* PathPatterns() const override;
  std::optional<int> Open(const std::string& path, int flags, mode_t mode) override;
  std::optional<int> Stat(const std::string& path, struct stat* st) override;
  std::optional<int> Access(const std::string& path, int mode) override;
  std::vector<std::string> DirEntries(const std::string& dir) override;
  std::optional<long> Ioctl(int fd, unsigned long request, void* arg) override;
  std::optional<long> Read(int fd, void* buf, size_t count) override;
  void Closed(int fd) override;
  std::optional<std::string> Command(const std::vector<std::string>& words) override;
  std::vector<std::string> CommandNames() const override;
  std::vector<std::string> Report() override;

  // Sets the level the circuit applies to a line and delivers the edge
  // events it causes to this process's event requests. Returns the time stamp
  // of the edge, or nothing when the line's level did not change. Any thread.
  std::optional<uint64_t> DriveInput(unsigned offset, bool level);

 private:
  enum class Kind { kChip, kSysfsDev, kHandle, kEvent };
  struct Request {
    Kind kind = Kind::kChip;
    std::vector<unsigned> offsets;
    uint32_t eventFlags = 0;
    int eventWriteFd = -1;
    // The event pipe's read end while a read fault's stand-in holds the program's descriptor.
    int faultSavedFd = -1;
  };

  long ChipIoctl(unsigned long request, void* arg);
  long RequestHandle(void* arg);
  long RequestEvent(void* arg);
  long HandleIoctl(const Request& req, unsigned long request, void* arg);
  // Requests `offsets` for this process in the locked table; 0 or -errno.
  static long ClaimLines(const GpioChipLock& chip, const std::vector<unsigned>& offsets,
                         const char* label);
  static void ApplyConfig(const GpioChipLock& chip, const std::vector<unsigned>& offsets,
                          uint32_t handleFlags, const uint8_t* defaults);
  // Puts the always-readable stand-in in place of an event descriptor, or the pipe back.
  // 0 or -errno. Under mutex_.
  long ArmReadFault(int fd, Request& req);
  void ClearReadFault(int fd, Request& req);
  std::string FaultCommand(const std::vector<std::string>& words);
  bool ChipPresent();
  std::string Describe(unsigned offset);

  std::mutex mutex_;
  std::map<int, Request> requests_;  // guarded by mutex_; keyed by the program's descriptor
  bool realtimeStamps_ = false;      // guarded by mutex_
  std::set<unsigned> readFaults_;    // guarded by mutex_; lines whose event reads fail
  int faultWakeFd_ = -1;             // guarded by mutex_; an eventfd that always polls readable
};

}  // namespace qnhwsim
