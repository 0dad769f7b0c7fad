// The DMA model inside the shim: a ring built through /dev/mem and mailbox memory, read by dma-*
// commands.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/physical_memory.h"
#include "device.h"
#include "dma_engine_ring.h"
#include "subprocess.h"

// Builds DMA rings through the device files, as a real program would, and reads them back with
// control commands in the same process. DevMemMemory gets a VideoCore block from the mailbox, maps
// it and the peripherals from /dev/mem, and offers the accessors through which EngineRing works.
// Each fixture test owns one such memory and leaves channel 14 reset. The board is chosen by the
// environment, so the last test starts this program again for each profile, running only the
// fixture's tests, and then reads the child's exit report.
extern char** environ;

namespace qnhwsim::dma::testing {
namespace {

// The request number includes the size of a pointer, so it differs by build: 0xC0046400 with
// 4-byte pointers and 0xC0086400 with 8-byte ones.
constexpr unsigned long kPropertyIoctl = _IOWR(100, 0, char*);
constexpr uint32_t kAlloc = 0x3000c, kLock = 0x3000d, kUnlock = 0x3000e, kRelease = 0x3000f;

// Sends one property tag and returns the first word of its answer. The message is total size,
// request code 0, tag, buffer size, value length, the values from word 5 on, and a closing 0. The
// answer overwrites the request in place, so word 5 becomes the handle after kAlloc and the bus
// address after kLock. Pass at least one value, or word 5 is the closing 0.
uint32_t Property(uint32_t tag, std::vector<uint32_t> values) {
  std::vector<uint32_t> words = {0, 0, tag, static_cast<uint32_t>(4 * values.size()),
                                 static_cast<uint32_t>(4 * values.size())};
  words.insert(words.end(), values.begin(), values.end());
  words.push_back(0);
  // Filled in last because the size covers the closing word too: one value makes 7 words, 28
  // bytes.
  words[0] = static_cast<uint32_t>(4 * words.size());
  const int fd = open("/dev/vcio", O_RDONLY);
  if (fd < 0 || ioctl(fd, kPropertyIoctl, words.data()) != 0) {
    throw std::runtime_error("mailbox exchange failed");
  }
  close(fd);
  return words[5];
}

// The program's view: the peripherals and one VideoCore block, mapped from /dev/mem.
class DevMemMemory {
 public:
  explicit DevMemMemory(uint32_t bytes) : board_(CurrentBoard()), bytes_(bytes) {
    // The order is fixed: allocating yields a handle, locking that handle yields the bus address,
    // and only then is there something to map.
    handle_ = Property(kAlloc, {bytes, 4096, 4});
    bus_ = Property(kLock, {handle_});
    // The top two bits of a bus address select an alias and are not part of the physical address:
    // 0xDE001000 becomes 0x1E001000.
    ramPhys_ = bus_ & 0x3FFFFFFF;
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
      throw std::runtime_error("cannot open /dev/mem");
    }
    periph_ = Map(fd, board_.periphPhysBase, board_.periphSize);
    ram_ = Map(fd, ramPhys_, bytes_);
    // A mapping stays valid after its descriptor is closed.
    close(fd);
  }
  ~DevMemMemory() {
    // Both mappings go before the block is unlocked and released, so no pointer is left into
    // memory that has been given back.
    munmap(const_cast<uint8_t*>(periph_), board_.periphSize);
    munmap(const_cast<uint8_t*>(ram_), bytes_);
    // An exception leaving a destructor would end the program, so a failed release is recorded as
    // a test failure instead.
    try {
      Property(kUnlock, {handle_});
      Property(kRelease, {handle_});
    } catch (const std::exception& error) {
      ADD_FAILURE() << "releasing the VideoCore block: " << error.what();
    }
  }
  // A copy would unmap and release the same block a second time.
  DevMemMemory(const DevMemMemory&) = delete;
  DevMemMemory& operator=(const DevMemMemory&) = delete;

  const BoardProfile& Board() const { return board_; }
  void Poke(uint64_t phys, uint32_t value) { *Word(phys) = value; }
  uint32_t Peek(uint64_t phys) { return *Word(phys); }
  // Takes an offset from the peripheral base, which comes from the board profile, so the same test
  // code fits each board.
  void PokeRegister(uint32_t offset, uint32_t value) {
    Poke(board_.periphPhysBase + offset, value);
  }
  // The same offset has two addresses: the physical one is what Poke and Peek take, the bus one is
  // what the DMA hardware follows.
  uint64_t RamPhys(uint32_t offset) const { return ramPhys_ + offset; }
  uint32_t RamBus(uint32_t offset) const { return bus_ + offset; }

 private:
  static volatile uint8_t* Map(int fd, uint64_t phys, size_t len) {
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
    if (p == MAP_FAILED) {
      throw std::runtime_error("cannot map /dev/mem");
    }
    return static_cast<volatile uint8_t*>(p);
  }
  volatile uint32_t* Word(uint64_t phys) {
    // The lower bound is tested first, so the unsigned subtraction cannot wrap. An address in
    // neither mapping throws instead of touching stray memory.
    if (phys >= board_.periphPhysBase && phys - board_.periphPhysBase < board_.periphSize) {
      return reinterpret_cast<volatile uint32_t*>(periph_ + (phys - board_.periphPhysBase));
    }
    if (phys >= ramPhys_ && phys - ramPhys_ < bytes_) {
      return reinterpret_cast<volatile uint32_t*>(ram_ + (phys - ramPhys_));
    }
    throw std::out_of_range("address outside the test's mappings");
  }

  const BoardProfile& board_;
  const uint32_t bytes_;
  uint32_t handle_ = 0;
  uint32_t bus_ = 0;
  uint64_t ramPhys_ = 0;
  volatile uint8_t* periph_ = nullptr;
  volatile uint8_t* ram_ = nullptr;
};

// Runs on the board of QN_HWSIM_BOARD: the default one here, the others in children below.
class DmaDeviceOnBoard : public ::testing::Test {
 protected:
  // Runs before memory_ is destroyed, so the channel is stopped while its control blocks still
  // exist. Tests that leave it running rely on this, and so does the exit report checked at the
  // end.
  void TearDown() override { memory_.PokeRegister(ChannelRegisterOffset(14), kCsReset); }

  // 35 pages are 143360 bytes; the 4108 control blocks of the 2048-step ring take 131456 of them
  // at 32 bytes each.
  DevMemMemory memory_{35 * 4096};
};

TEST_F(DmaDeviceOnBoard, LedRingAsTheEngineBuildsIt) {
  EngineRingConfig config;
  config.blockOffset = 0;
  EngineRing ring(memory_, config);
  ring.StartPacing(5);
  ring.AddPin(0, 4);
  ring.AddPin(1, 5);
  ring.AddPin(2, 6);
  ring.SetWidth(0, 512);
  ring.SetWidth(1, 100);
  ring.SetWidth(2, 2048);
  // The blocks are already in memory here, but without a started channel there is no wave to
  // report.
  EXPECT_EQ(RunCommand("dma-wave 14"), "error not active");
  ring.StartChannel(14);
  // 2048 steps of 5 us make 10240 us. Slot 1 starts at 170, which is 2048 / 12 cut to a whole
  // number, and ends 100 steps later at 270. GPIO 6 is high for the whole cycle, so it has no
  // edges: start and end are -1 and pulses is 0.
  EXPECT_EQ(RunCommand("dma-wave 14"),
            "ok steps=2048 step_us=5 cycle_us=10240 pacing=pwm blocks=4108 gpios=4,5,6"
            " gpio4=on:512,start:0,end:512,pulses:1"
            " gpio5=on:100,start:170,end:270,pulses:1"
            " gpio6=on:2048,start:-1,end:-1,pulses:0");
  EXPECT_EQ(RunCommand("dma-wave 14 5"),
            "ok on=100 cycle=2048 us=10240 step_us=5 start=170 end=270 pulses=1 fsel=0 driven=1");
  // Changed while the channel runs; the next reply must show the new width without a restart.
  ring.SetWidth(1, 1000);
  EXPECT_EQ(RunCommand("dma-wave 14 5").rfind("ok on=1000 ", 0), 0u);
  ring.ResetChannel(14);
  EXPECT_EQ(RunCommand("dma-wave 14"), "error not active");
  EXPECT_EQ(RunCommand("dma-status 14").rfind("ok channel=14 active=0 state=reset ", 0), 0u);
}

TEST_F(DmaDeviceOnBoard, PcmPacedRing) {
  EngineRingConfig config;
  config.blockOffset = 0;
  config.steps = 1000;
  config.pacing = EnginePacing::kPcm;
  EngineRing ring(memory_, config);
  ring.StartPacing(10);
  ring.AddPin(11, 21);
  ring.SetWidth(11, 100);  // slot 11 starts at 913 and wraps to step 13
  ring.StartChannel(14);
  // 11 slots of 83 steps (1000 / 12, cut) give 913, and 913 + 100 - 1000 gives 13. A pulse that
  // wraps past the end of the cycle still counts as one.
  EXPECT_EQ(RunCommand("dma-wave 14 21"),
            "ok on=100 cycle=1000 us=10000 step_us=10 start=913 end=13 pulses=1 fsel=0 driven=1");
}

TEST_F(DmaDeviceOnBoard, RingLeavingMemory) {
  EngineRingConfig config;
  config.blockOffset = 0;
  config.steps = 100;
  EngineRing ring(memory_, config);
  ring.StartPacing(10);
  ring.StartChannel(14);
  // The last bytes below 1 GiB: beyond SDRAM except on a Pi 4, whose first GiB is all SDRAM.
  constexpr uint32_t kTopOfFirstGiB = 0xBFFFFFE0;
  // Word 5 of a control block is the address of the next one, so the chain leaves the ring after
  // block 4. The target is 32 bytes below the 1 GiB mark, room for exactly one block.
  ring.SetBlockWord(4, 5, kTopOfFirstGiB);
  // Where that address is real memory, the walk reads a block there and rejects its zero length;
  // elsewhere it fails on the address itself.
  if (BusToPhys(kTopOfFirstGiB)) {
    EXPECT_EQ(RunCommand("dma-wave 14"),
              "error malformed ring: bad length 0 in block at 0xbfffffe0");
  } else {
    EXPECT_EQ(RunCommand("dma-wave 14"), "error block outside memory at 0xbfffffe0");
  }
}

std::string SelfPath() {
  char path[4096];
  const ssize_t len = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink does not terminate the text, so the string is built from the returned length.
  return len > 0 ? std::string(path, static_cast<size_t>(len)) : std::string("/proc/self/exe");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each profile in a child of its own; the exit report shows the channel left reset.
TEST(DmaDeviceBoards, EveryProfileRunsTheSameTestsAndReportsTheResetChannel) {
  for (const char* board : {"pi0", "pi3", "pi4"}) {
    SCOPED_TRACE(board);
    // Board and process id in the name keep the profiles, and parallel runs of this program, from
    // sharing a report.
    const std::string report =
        ::testing::TempDir() + "dma_report_" + board + "_" + std::to_string(getpid());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      // Both variables are dropped before new values are added, so the child never sees two
      // entries for one name. The equals sign keeps longer names with the same beginning.
      if (var.rfind("QN_HWSIM_BOARD=", 0) != 0 && var.rfind("QN_HWSIM_REPORT=", 0) != 0) {
        env.push_back(var);
      }
    }
    env.push_back(std::string("QN_HWSIM_BOARD=") + board);
    env.push_back("QN_HWSIM_REPORT=" + report);
    // The filter does not match this test's own suite, so a child does not start children again.
    const ProgramResult result = RunProgram({SelfPath(), "--gtest_filter=DmaDeviceOnBoard.*"}, env,
                                            std::chrono::seconds(120));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // A filter that matched nothing would also exit with 0, so the count is checked as well. It
    // has to change when a DmaDeviceOnBoard test is added or removed.
    EXPECT_NE(result.out.find("[  PASSED  ] 3 tests"), std::string::npos) << result.out;
    EXPECT_NE(ReadFile(report).find("dma-channel channel=14 active=0 state=reset cs=0x80000000 "),
              std::string::npos)
        << ReadFile(report);
    EXPECT_EQ(std::remove(report.c_str()), 0);
  }
}

}  // namespace
}  // namespace qnhwsim::dma::testing
