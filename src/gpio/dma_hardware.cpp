// Board description singleton, peripheral mappings and the engine's fatal-error path.
#include "dma_hardware.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bcm_host.h"
#include "dma_channel.h"
#include "dma_cpuinfo.h"
#include "dma_internal.h"
#include "mailbox.h"
#include "process_end.h"

// Keeps the process-wide board description and VideoCore block record, and ends the process when
// the engine meets an error. GetInstance fills the description on first use from /proc/cpuinfo and
// the bcm_host calls. Fatal errors and the singleton's destructor share one shutdown order: live
// channels are stopped first and the block is released after, because the controller fetches its
// control blocks from that memory.
static_assert(sizeof(off_t) >= 8, "physical addresses above 2 GiB need a 64-bit off_t");

namespace wpp {

MboxRecord mbox;

namespace {

constexpr uint32_t kPeriphBusBase = 0x7E000000;
constexpr uint32_t kPlldMhzPi4 = 750;
constexpr uint32_t kPlldMhzOther = 500;
constexpr uint32_t kMemFlagDirect = 0x04;
constexpr uint32_t kMemFlagDirectCoherent = 0x0C;

// The instance without detection, for the error path, which must not detect again.
DmaHardware& Storage() {
  static DmaHardware instance;
  return instance;
}

bool inited = false;

void DeactivateLiveChannels(DmaHardware& hw) {
  for (const auto& weak : hw.channels) {
    // The registry holds weak references, so a channel already destroyed is skipped; the locked
    // pointer keeps a live one in existence during the call.
    if (std::shared_ptr<DmaChannel> ch = weak.lock())
      ch->DeactivateChannel();
  }
}

[[noreturn]] void Fail(const char* raw, const char* fmt, va_list ap) {
  // printf may change errno, which a %m in the format still has to report.
  const int err = errno;
  printf("fatal() %s\n", raw);
  errno = err;
  vfprintf(stderr, fmt, ap);
  terminate(0);
}

}  // namespace

DmaHardware& DmaHardware::GetInstance() {
  DmaHardware& hw = Storage();
  if (!inited) {
    setup_hardware(hw);
    inited = true;
  }
  return hw;
}

// The block is not needed once every channel is stopped; keeping it would lose
// that much GPU memory for every run of the process.
DmaHardware::~DmaHardware() {
  // The singleton is destroyed inside exit(), which a failure met here must not enter again.
  if (this == &Storage())
    enter_exit_processing();
  DeactivateLiveChannels(*this);
  release_vc_block();
}

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Fail(fmt, fmt, ap);
}

void fatal_text(const char* message) {
  const int err = errno;
  printf("fatal() %s\n", message);
  errno = err;
  fputs(message, stderr);
  terminate(0);
}

void terminate(int dummy) {
  DmaHardware& hw = Storage();
  if (hw.current_log_level > Warning)
    printf("terminate() %d\n", dummy);
  DeactivateLiveChannels(hw);
  release_vc_block();
  end_process(1);
}

void release_vc_block() {
  // Nothing is held, either because no block was obtained or because an earlier call released it.
  if (mbox.virt_addr == nullptr && mbox.mem_ref == 0)
    return;
  if (mbox.virt_addr != nullptr)
    unmapmem(mbox.virt_addr, mbox.size);
  mem_unlock(mbox.handle, mbox.mem_ref);
  mem_free(mbox.handle, mbox.mem_ref);
  // With handle -1 there is no open descriptor to close.
  if (mbox.handle >= 0)
    mbox_close(mbox.handle);
  // An empty record turns a second call into a no-op, so the block is not freed twice.
  mbox = MboxRecord{};
}

volatile uint32_t* map_peripheral(uint32_t base, uint32_t len) {
  const int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0)
    fatal("dma-pwm: Failed to open /dev/mem: %m\n");
  void* vaddr =
      mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
  if (vaddr == MAP_FAILED) {
    // close may overwrite the errno of the failed mmap, which the message prints.
    const int err = errno;
    close(fd);
    errno = err;
    fatal("dma-pwm: Failed to map peripheral at 0x%08x: %m\n", base);
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return static_cast<volatile uint32_t*>(vaddr);
}

uint32_t mem_virt_to_phys(void* virt) {
  // virt must point into the mapped block: its distance from the start is the same on the bus
  // side, so byte 64 lies at bus_addr + 64.
  const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(virt) - mbox.virt_addr);
  return mbox.bus_addr + offset;
}

void udelay(int us) {
  // 1500000 us becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
  timespec ts{us / 1000000, static_cast<long>(us % 1000000) * 1000};
  // An interrupted nanosleep stores the remaining time in ts, so the retry sleeps only for the
  // rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool setup_hardware(DmaHardware& hw) {
  get_model_and_revision(hw);
  return true;
}

void get_model_and_revision(DmaHardware& hw) {
  FILE* f = fopen("/proc/cpuinfo", "re");
  if (f == nullptr)
    fatal("Unable to open /proc/cpuinfo: %m\n");
  const CpuinfoBoard board = ParseCpuinfo(f);
  fclose(f);
  if (board.error != nullptr)
    fatal_text(board.error);

  hw.board_model = board.board_model;
  hw.gpio_cfg = board.gpio_cfg;
  // Either source is enough to select the Pi 4 clock rate below.
  hw.host_is_model_pi4 = bcm_host_is_model_pi4() != 0 || board.names_bcm2711;
  hw.plldfreq_mhz = hw.host_is_model_pi4 ? kPlldMhzPi4 : kPlldMhzOther;
  hw.periph_virt_base = bcm_host_get_peripheral_address();
  hw.dram_phys_base = bcm_host_get_sdram_address();
  hw.mem_flag = hw.board_model == 1 ? kMemFlagDirectCoherent : kMemFlagDirect;
  hw.periph_phys_base = kPeriphBusBase;
}

}  // namespace wpp
