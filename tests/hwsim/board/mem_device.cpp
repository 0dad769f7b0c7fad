// /dev/mem over the simulated physical memory, and the mem-read / mem-write commands.
#include "board/mem_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "board/board_description.h"
#include "board/clock_manager_registers.h"
#include "board/memory_file.h"
#include "board/path_text.h"
#include "board/physical_memory.h"
#include "core/real_libc.h"

namespace qnhwsim::board {
namespace {

// Gives programs descriptors of the shared memory file in place of /dev/mem and keeps clock status
// bits in that memory up to date. Open records each descriptor in a process-wide set, Closed
// removes it, and IsDevMemDescriptor looks it up. The first successful open also starts one
// background thread, which loops over FollowClockBusy and the added tasks. The mem-read and
// mem-write commands reach the same memory through PhysBytes and run FollowClockBusy themselves,
// so they don't wait for that thread.
constexpr auto kClockFollowPeriod = std::chrono::milliseconds(1);

// Open flags a /dev/mem descriptor keeps; creation and truncation mean
// nothing for a device.
constexpr int kKeptOpenFlags = O_ACCMODE | O_CLOEXEC | O_SYNC | O_DSYNC | O_NONBLOCK;

// count mirrors fds.size() and is stored with the mutex held, which lets IsDevMemDescriptor answer
// without locking while no descriptor is open.
struct DescriptorSet {
  std::mutex mutex;
  std::set<int> fds;  // guarded by mutex
  std::atomic<int> count{0};
};

DescriptorSet& Descriptors() {
  static DescriptorSet* set = new DescriptorSet;  // lives until the process ends
  return *set;
}

constexpr int kMaxFollowerTasks = 4;
// Static storage starts the slots as null before dynamic initialisers run, so AddFollowerTask
// works from them in any order.
std::atomic<void (*)()> g_followerTasks[kMaxFollowerTasks];

void RunFollowerTasks() {
  for (auto& slot : g_followerTasks) {
    if (void (*task)() = slot.load(std::memory_order_acquire))
      task();
  }
}

void FollowOne(uint32_t offset) {
  volatile uint8_t* bytes =
      PhysBytes(uint64_t{CurrentBoard().periphPhysBase} + kClockManagerOffset + offset, 4);
  if (bytes == nullptr)
    return;
  auto* word = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(bytes));
  uint32_t value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  for (;;) {
    // With ENAB at bit 4 and BUSY at bit 7, 0x10 becomes 0x90 and 0x80 becomes 0; 0x90 and 0
    // already agree and are left unwritten.
    uint32_t wanted = (value & kCmCtlEnab) ? (value | kCmCtlBusy) : (value & ~kCmCtlBusy);
    if (wanted == value)
      return;
    // A plain store could overwrite a value the program wrote since the load. On failure the
    // exchange puts the current word in value, and the loop decides afresh.
    if (__atomic_compare_exchange_n(word, &value, wanted, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return;
    }
  }
}

// The thread is the simulator's, not the program's: it takes none of the
// program's signals, so they reach the program's own threads as on a board.
void StartClockFollower() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so blocking must come before the thread is
    // made; the caller's mask is restored at the end.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread follower([] {
      for (;;) {
        FollowClockBusy();
        RunFollowerTasks();
        std::this_thread::sleep_for(kClockFollowPeriod);
      }
    });
    // Done before detach, after which native_handle no longer refers to the thread. Linux allows
    // 15 characters in a thread name; this one has 13.
    pthread_setname_np(follower.native_handle(), kClockFollowerName);
    follower.detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  });
}

// The 32-bit word at physical `addr`, or nullptr when unaligned or outside memory.
uint32_t* WordAt(const std::string& text) {
  std::optional<uint64_t> addr = ParseNumber(text);
  if (!addr || *addr % 4 != 0)
    return nullptr;
  volatile uint8_t* bytes = PhysBytes(*addr, 4);
  return bytes == nullptr ? nullptr : reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(bytes));
}

}  // namespace

void FollowClockBusy() {
  FollowOne(kCmPcmCtl);
  FollowOne(kCmPwmCtl);
}

void AddFollowerTask(void (*task)()) {
  for (auto& slot : g_followerTasks) {
    // Reset for each slot, because a failed exchange stores the occupant in empty, and the next
    // exchange would then compare with that instead of null. With four tasks already in place the
    // loop ends without adding.
    void (*empty)() = nullptr;
    if (slot.compare_exchange_strong(empty, task, std::memory_order_acq_rel))
      return;
  }
}

bool IsDevMemDescriptor(int fd) {
  DescriptorSet& set = Descriptors();
  if (set.count.load() == 0)
    return false;
  std::lock_guard<std::mutex> lock(set.mutex);
  return set.fds.count(fd) != 0;
}

const char* const* MemDevice::PathPatterns() const {
  static const char* const kPatterns[] = {kDevMemPath, nullptr};
  return kPatterns;
}

std::optional<int> MemDevice::Open(const std::string& rawPath, int flags, mode_t) {
  if (NormalizePath(rawPath) != kDevMemPath)
    return std::nullopt;
  // Has to be tested here since kKeptOpenFlags drops O_DIRECTORY before the real open.
  if (flags & O_DIRECTORY)
    return -ENOTDIR;
  // A fresh open of the memory file with the caller's access mode, so a
  // read-only descriptor cannot be mapped for writing, as with the kernel.
  std::string self = "/proc/self/fd/" + std::to_string(MemoryFileDescriptor());
  int fd = libc::Open(self.c_str(), flags & kKeptOpenFlags, 0);
  if (fd < 0)
    return -errno;
  DescriptorSet& set = Descriptors();
  {
    std::lock_guard<std::mutex> lock(set.mutex);
    set.fds.insert(fd);
    set.count.store(static_cast<int>(set.fds.size()));
  }
  StartClockFollower();
  return fd;
}

std::optional<int> MemDevice::Stat(const std::string& rawPath, struct stat* st) {
  if (NormalizePath(rawPath) != kDevMemPath)
    return std::nullopt;
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0640;
  st->st_rdev = makedev(kDevMemMajor, kDevMemMinor);
  st->st_nlink = 1;
  st->st_blksize = 4096;
  return 0;
}

std::optional<int> MemDevice::Access(const std::string& rawPath, int mode) {
  if (NormalizePath(rawPath) != kDevMemPath)
    return std::nullopt;
  return (mode & X_OK) ? -EACCES : 0;
}

void MemDevice::Closed(int fd) {
  DescriptorSet& set = Descriptors();
  std::lock_guard<std::mutex> lock(set.mutex);
  // The kernel reuses descriptor numbers, so a stale entry would make a later unrelated file pass
  // as /dev/mem.
  set.fds.erase(fd);
  set.count.store(static_cast<int>(set.fds.size()));
}

std::vector<std::string> MemDevice::CommandNames() const {
  return {"mem-read", "mem-write", "mem-bus"};
}

std::optional<std::string> MemDevice::Command(const std::vector<std::string>& words) {
  if (words.empty())
    return std::nullopt;
  if (words[0] == "mem-read") {
    if (words.size() != 2)
      return "error usage: mem-read ADDR";
    // The follower runs only after an open of /dev/mem, so without this call BUSY could be stale
    // here.
    FollowClockBusy();
    uint32_t* word = WordAt(words[1]);
    if (word == nullptr)
      return "error no aligned word of memory at " + words[1];
    return "ok value=" + Hex32(__atomic_load_n(word, __ATOMIC_SEQ_CST));
  }
  if (words[0] == "mem-write") {
    if (words.size() != 3)
      return "error usage: mem-write ADDR VALUE";
    uint32_t* word = WordAt(words[1]);
    if (word == nullptr)
      return "error no aligned word of memory at " + words[1];
    std::optional<uint64_t> value = ParseNumber(words[2]);
    if (!value || *value > 0xFFFFFFFFu)
      return "error bad value " + words[2];
    __atomic_store_n(word, static_cast<uint32_t>(*value), __ATOMIC_SEQ_CST);
    // Settles BUSY before the reply: once 0x10 is written to the PCM or PWM control word, the next
    // mem-read gives 0x90.
    FollowClockBusy();
    return "ok";
  }
  if (words[0] == "mem-bus") {
    if (words.size() != 2)
      return "error usage: mem-bus BUSADDR";
    std::optional<uint64_t> bus = ParseNumber(words[1]);
    if (!bus || *bus > 0xFFFFFFFFu)
      return "error bad bus address " + words[1];
    std::optional<uint64_t> phys = BusToPhys(static_cast<uint32_t>(*bus));
    if (!phys)
      return "error bus address " + words[1] + " reaches no memory";
    return "ok phys=" + Hex32(static_cast<uint32_t>(*phys));
  }
  return std::nullopt;
}

static Registration<MemDevice> registration;

}  // namespace qnhwsim::board
