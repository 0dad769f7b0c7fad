// /dev/vcio, the VideoCore mailbox, with its property ioctl, fallback device nodes and injected
// faults.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/property_message.h"
#include "board/vc_memory.h"
#include "core/device.h"

namespace qnhwsim::board {

// Character device numbers of the mailbox.
inline constexpr unsigned kVcioMajor = 100;
inline constexpr unsigned kVcioMinor = 0;
inline constexpr const char* kVcioPath = "/dev/vcio";
// Byte written over every new block: the firmware does not clear memory.
inline constexpr uint8_t kVcFreshMemoryByte = 0xA5;

// Any thread may call every operation; the control thread calls Command().
class MailboxDevice : public Device {
 public:
  MailboxDevice();

  const char* const* PathPatterns() const override;
  std::optional<int> Open(const std::string& path, int flags, mode_t mode) override;
  std::optional<int> Stat(const std::string& path, struct stat* st) override;
  std::optional<int> Access(const std::string& path, int mode) override;
  std::optional<int> Mknod(const std::string& path, mode_t mode, dev_t dev) override;
  std::optional<int> Unlink(const std::string& path) override;
  std::optional<long> Ioctl(int fd, unsigned long request, void* arg) override;
  void Closed(int fd) override;
  std::optional<std::string> Command(const std::vector<std::string>& words) override;
  std::vector<std::string> CommandNames() const override;
  std::vector<std::string> Report() override;

 private:
  enum class Presence { kPresent, kAbsent, kNoDriver };

  long Property(void* arg);
  int NewDescriptor(int flags);  // takes mutex_
  bool HasNode(const std::string& path) const;
  std::string SetFaults(const std::vector<std::string>& words);
  std::string BlocksReply();

  std::mutex mutex_;
  VcMemory memory_;                         // guarded by mutex_
  MailboxFaults faults_;                    // guarded by mutex_
  bool ioctlFails_ = false;                 // guarded by mutex_
  Presence presence_ = Presence::kPresent;  // guarded by mutex_
  bool mknodDenied_ = false;                // guarded by mutex_
  std::map<std::string, mode_t> nodes_;     // fallback nodes by path; guarded by mutex_
  std::set<int> descriptors_;               // open mailbox descriptors; guarded by mutex_
  uint64_t opens_ = 0;                      // guarded by mutex_
  uint64_t closes_ = 0;                     // guarded by mutex_
  uint64_t messages_ = 0;                   // guarded by mutex_
  std::vector<uint32_t> lastRequest_;       // words of the last message; guarded by mutex_
};

}  // namespace qnhwsim::board
