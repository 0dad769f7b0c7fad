// Board description of the DMA PWM engine, its channel registry and its only error path.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace wpp {

class DmaChannel;

enum LogLevel : int { Fatal = 0, Error = 1, Warning = 2, Info = 3, Debug = 4 };

// One per process. Threads: the first GetInstance must not race another call
// (the DMA PWM generator makes it while it is constructed); afterwards the
// board fields are read-only and `channels` grows only on the thread that
// creates channels.
struct DmaHardware {
  uint32_t plldfreq_mhz = 0;
  int board_model = 0;
  int gpio_cfg = 0;
  uint32_t periph_phys_base = 0;  // bus address of the peripherals (DMA side)
  uint32_t periph_virt_base = 0;  // ARM physical address of the peripherals (/dev/mem side)
  uint32_t dram_phys_base = 0;
  uint32_t mem_flag = 0;
  bool host_is_model_pi4 = false;
  std::vector<std::weak_ptr<DmaChannel>> channels;
  LogLevel current_log_level = Info;

  DmaHardware() = default;
  DmaHardware(const DmaHardware&) = delete;
  DmaHardware& operator=(const DmaHardware&) = delete;
  // At process exit: stops channels still running and gives the VideoCore block back.
  ~DmaHardware();

  // The singleton; the first call detects the board (or ends the process).
  static DmaHardware& GetInstance();
};

// Prints `fmt` raw to stdout and formatted to stderr, stops every channel,
// releases the VideoCore memory and exits with status 1. Any thread.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace wpp
