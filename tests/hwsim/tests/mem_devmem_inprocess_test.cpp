// /dev/mem over the simulated physical memory: native mappings, limits, bus addresses, clock BUSY.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/mem_device.h"
#include "board_probe.h"
#include "hwsim_client.h"

namespace qnhwsim {
namespace {

using namespace std::chrono_literals;

// The pi3 profile of this process.
constexpr uint64_t kPeriph = 0x3F000000;
// The first address past the simulated space, so the last page that can be mapped starts 4096
// bytes below it.
constexpr uint64_t kSpaceEnd = 0x40000000;
constexpr uint64_t kGpio = kPeriph + 0x200000;
constexpr uint64_t kClockManager = kPeriph + 0x101000;
// Byte offsets from kClockManager. They are divided by 4 wherever they index a mapping of 32-bit
// words.
constexpr uint32_t kPwmCtl = 0xA0, kPcmCtl = 0x98;
constexpr uint32_t kBusy = 1u << 7;

std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Reads through the control command and not through a mapping, which lets a test compare the two
// views of one word.
std::string ReadWord(uint64_t phys) {
  return RunCommand("mem-read " + Hex(phys));
}

class DevMem : public ::testing::Test {
 protected:
  // A mapping of `len` bytes at `phys`, or MAP_FAILED with errno kept in error_.
  void* Map(uint64_t phys, size_t len, int openFlags = O_RDWR | O_SYNC,
            int prot = PROT_READ | PROT_WRITE) {
    int fd = open("/dev/mem", openFlags);
    if (fd < 0) {
      error_ = errno;
      return MAP_FAILED;
    }
    void* p = mmap(nullptr, len, prot, MAP_SHARED, fd, static_cast<off_t>(phys));
    // Kept before close can change errno. The value means something only when the mapping failed,
    // since success does not reset errno.
    error_ = errno;
    close(fd);
    return p;
  }
  int error_ = 0;
};

TEST_F(DevMem, WritesThroughAMappingAreSeenByTheControlSideAndBack) {
  void* p = Map(kGpio, 4096);
  ASSERT_NE(p, MAP_FAILED) << strerror(error_);
  auto* regs = static_cast<volatile uint32_t*>(p);
  // GPFSEL1 and GPFSEL2: plain read-write registers. (GPSET0 and GPCLR0 would not do: the
  // simulator's output follower takes their words, as the write-only hardware registers are.)
  regs[0x04 / 4] = 0x00000070;
  EXPECT_EQ(ReadWord(kGpio + 0x04), "ok value=0x00000070");
  EXPECT_EQ(RunCommand("mem-write " + Hex(kGpio + 0x08) + " 0x80"), "ok");
  EXPECT_EQ(regs[0x08 / 4], 0x80u);
  // A second mapping of the same address shows the same bytes.
  void* q = Map(kGpio, 4096);
  ASSERT_NE(q, MAP_FAILED);
  EXPECT_EQ(static_cast<volatile uint32_t*>(q)[0x04 / 4], 0x70u);
  // The simulated memory outlives the mapping and is shared by the tests of this process, so the
  // registers are put back to zero.
  regs[0x04 / 4] = 0;
  regs[0x08 / 4] = 0;
  munmap(p, 4096);
  munmap(q, 4096);
}

TEST_F(DevMem, RegistersOfTheEngineStartAtZero) {
  // All are read through the control side, so the check needs no mapping and stores nothing.
  for (uint64_t reg : {kPeriph + 0x7000 + 14 * 0x100, kPeriph + 0x20C000, kPeriph + 0x203000,
                       kClockManager + kPwmCtl, kClockManager + 0xA4}) {
    EXPECT_EQ(ReadWord(reg), "ok value=0x00000000") << Hex(reg);
  }
}

TEST_F(DevMem, MappingsBeyondTheAddressSpaceFail) {
  void* last = Map(kSpaceEnd - 4096, 4096);
  EXPECT_NE(last, MAP_FAILED) << strerror(error_);
  if (last != MAP_FAILED)
    munmap(last, 4096);
  EXPECT_EQ(Map(kSpaceEnd, 4096), MAP_FAILED);
  EXPECT_EQ(error_, EINVAL);
  // The start is valid but the second page lies beyond the end. The whole request must fail
  // instead of being cut short.
  EXPECT_EQ(Map(kSpaceEnd - 4096, 8192), MAP_FAILED);
  EXPECT_EQ(error_, EINVAL);
}

TEST_F(DevMem, ReadOnlyDescriptorsCannotBeMappedForWriting) {
  // Map asks for read and write access by default, and a shared writable mapping needs a
  // descriptor opened for writing.
  EXPECT_EQ(Map(kGpio, 4096, O_RDONLY), MAP_FAILED);
  EXPECT_EQ(error_, EACCES);
  void* p = Map(kGpio, 4096, O_RDONLY, PROT_READ);
  EXPECT_NE(p, MAP_FAILED) << strerror(error_);
  if (p != MAP_FAILED)
    munmap(p, 4096);
}

TEST_F(DevMem, TheDeviceNodeIsACharacterDevice) {
  struct stat st;
  ASSERT_EQ(stat("/dev/mem", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // Linux gives /dev/mem the device number 1, 1.
  EXPECT_EQ(major(st.st_rdev), 1u);
  EXPECT_EQ(minor(st.st_rdev), 1u);
  EXPECT_EQ(access("/dev/mem", R_OK | W_OK), 0);
}

TEST_F(DevMem, ControlCommandsRefuseBadAddresses) {
  // In turn: an address not on a word boundary, the first address outside the space, text that is
  // no number, a value one too large for 32 bits, and a missing value.
  EXPECT_EQ(ReadWord(kGpio + 2).rfind("error", 0), 0u);
  EXPECT_EQ(ReadWord(kSpaceEnd).rfind("error", 0), 0u);
  EXPECT_EQ(RunCommand("mem-read nonsense").rfind("error", 0), 0u);
  EXPECT_EQ(RunCommand("mem-write " + Hex(kGpio) + " 0x100000000").rfind("error", 0), 0u);
  EXPECT_EQ(RunCommand("mem-write " + Hex(kGpio)).rfind("error", 0), 0u);
}

// `reply` is the complete text expected from mem-bus, whether it is an address or an error.
struct BusCase {
  uint32_t bus;
  const char* reply;
};

void PrintTo(const BusCase& c, std::ostream* os) {
  *os << "bus=" << Hex(c.bus);
}

class BusAddresses : public ::testing::TestWithParam<BusCase> {};

TEST_P(BusAddresses, MapToPhysicalMemoryOrToNothing) {
  EXPECT_EQ(RunCommand("mem-bus " + Hex(GetParam().bus)), GetParam().reply);
}

// Peripheral addresses swap their base, so 0x7E20001C becomes 0x3F20001C. For SDRAM the top two
// bits are dropped, so 0xFB000000 becomes 0x3B000000. By that rule 0xFF000000 would give
// 0x3F000000, where the peripherals begin and SDRAM has ended, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Pi3, BusAddresses,
    ::testing::Values(BusCase{0x7E20001C, "ok phys=0x3f20001c"},  // GPSET0
                      BusCase{0x7EFFFFFC, "ok phys=0x3ffffffc"},  // last peripheral word
                      BusCase{0x00001000, "ok phys=0x00001000"},  // the four SDRAM aliases
                      BusCase{0x40001000, "ok phys=0x00001000"},
                      BusCase{0x80001000, "ok phys=0x00001000"},
                      BusCase{0xC0001000, "ok phys=0x00001000"},
                      BusCase{0xFB000000, "ok phys=0x3b000000"},  // a VideoCore block
                      BusCase{0xFEFFFFFC, "ok phys=0x3efffffc"},  // last SDRAM word
                      BusCase{0xFF000000, "error bus address 0xff000000 reaches no memory"},
                      BusCase{0x7F000000, "error bus address 0x7f000000 reaches no memory"}));

TEST_F(DevMem, ClockBusyFollowsEnable) {
  void* p = Map(kClockManager, 4096);
  ASSERT_NE(p, MAP_FAILED);
  auto* cm = static_cast<volatile uint32_t*>(p);
  for (uint32_t ctl : {kPwmCtl, kPcmCtl}) {
    cm[ctl / 4] = 0x5A000016;  // PLLD source, enabled
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // BUSY is not part of the store but appears some time after it, so the loop polls. The
    // deadline keeps a clock that never starts from hanging the test.
    while (!(cm[ctl / 4] & kBusy) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // The whole word is compared, 0x5A000096, so setting BUSY must leave the other bits as
    // written.
    EXPECT_EQ(cm[ctl / 4], 0x5A000016u | kBusy) << Hex(ctl);
    cm[ctl / 4] = 0x5A000006;  // disabled: the store itself leaves BUSY clear
    EXPECT_EQ(ReadWord(kClockManager + ctl), "ok value=0x5a000006");
    // Gives the clock follower time to act on an old view of the register and wrongly set BUSY
    // again.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cm[ctl / 4], 0x5A000006u) << "BUSY came back on a stopped clock";
    cm[ctl / 4] = 0;
  }
  munmap(p, 4096);
}

// The SigBlk mask of each thread of this process called `name`.
std::vector<uint64_t> BlockedSignalsOfThreads(const std::string& name) {
  std::vector<uint64_t> masks;
  // When the directory cannot be read the list stays empty, and the caller's check for exactly one
  // thread fails.
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr)
    return masks;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.')
      continue;
    // A thread may end while the list is being read. Its file then yields no lines, the name stays
    // empty and the thread is not counted.
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line, threadName;
    uint64_t blocked = 0;
    // The prefixes are six and eight characters long including the tab, which is where the values
    // start. The kernel prints the mask in hexadecimal.
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) == 0)
        threadName = line.substr(6);
      else if (line.rfind("SigBlk:\t", 0) == 0)
        blocked = std::stoull(line.substr(8), nullptr, 16);
    }
    if (threadName == name)
      masks.push_back(blocked);
  }
  closedir(tasks);
  return masks;
}

TEST_F(DevMem, ClockFollowerTakesNoneOfTheProgramsSignals) {
  // Opened from a thread that takes every signal, as a program's main thread does.
  sigset_t none, old;
  sigemptyset(&none);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, &old), 0);
  void* p = Map(kGpio, 4096);
  // Restored before the assertion, so that a failed mapping does not leave this thread with a
  // changed mask for later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_NE(p, MAP_FAILED);
  munmap(p, 4096);

  // Linux keeps only 15 characters of a thread name, so a longer constant would never match here.
  std::vector<uint64_t> masks = BlockedSignalsOfThreads(board::kClockFollowerName);
  ASSERT_EQ(masks.size(), 1u) << "one clock follower thread";
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD, SIGALRM}) {
    // Signal n is bit n - 1 of the mask: SIGTERM, number 15, is bit 14 or 0x4000.
    EXPECT_NE(masks[0] & (uint64_t{1} << (sig - 1)), 0u) << "signal " << sig << " not blocked";
  }
}

TEST(DevMemPi4, PeripheralsAtTheTopOfTheFourGigabyteSpace) {
  // Each probe is a process of its own, because this one already runs as the pi3 profile.
  std::map<std::string, std::string> pi4{{"QN_HWSIM_BOARD", "pi4"}};
  EXPECT_EQ(probe::RunProbe("map:fe200000", pi4).out, "ok value=0x600df00d");
  EXPECT_EQ(probe::RunProbe("map:ff7ff000", pi4).out, "ok value=0x600df00d");
  // The page before this address still maps, so 0xff800000 is the exact end of the space on this
  // board.
  EXPECT_EQ(probe::RunProbe("map:ff800000", pi4).out, "mmap failed: Invalid argument");
  EXPECT_EQ(probe::RunProbe("command:mem-bus 0x7e20001c", pi4).out, "ok phys=0xfe20001c");
  EXPECT_EQ(probe::RunProbe("command:mem-bus 0x7f7ffffc", pi4).out, "ok phys=0xff7ffffc");
  EXPECT_EQ(probe::RunProbe("command:mem-bus 0xfb000000", pi4).out, "ok phys=0x3b000000");
  std::map<std::string, std::string> pi0{{"QN_HWSIM_BOARD", "pi0"}};
  EXPECT_EQ(probe::RunProbe("map:20200000", pi0).out, "ok value=0x600df00d");
  // Clearing the top two bits gives 0x1c000000, which is memory. The next address would give
  // 0x20000000, which lies below the GPIO page mapped above and is no longer SDRAM on this board.
  EXPECT_EQ(probe::RunProbe("command:mem-bus 0x5c000000", pi0).out, "ok phys=0x1c000000");
  EXPECT_EQ(probe::RunProbe("command:mem-bus 0x60000000", pi0).out.rfind("error", 0), 0u);
}

}  // namespace
}  // namespace qnhwsim
