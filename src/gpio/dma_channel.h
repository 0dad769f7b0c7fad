// A DMA channel that generates software PWM on up to 12 GPIO pins of bank 0.
//
// Threads: the operations of one channel, and of its pins, must not run on two
// threads at once (they edit shared mask words by read-modify-write); the DMA
// controller reads those words concurrently on its own. The system keeps to one
// caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dma_config.h"
#include "dma_hardware.h"
#include "dma_regs_dma.h"

namespace wpp {

class PwmPin;

class DmaChannel : public std::enable_shared_from_this<DmaChannel> {
 public:
  // Detects the board on first use, then validates, starts and registers a channel.
  static std::shared_ptr<DmaChannel> CreateInstance(const DmaChannelConfig& config);

  // Stores and validates the configuration; public only for std::make_shared.
  DmaChannel(DmaHardware& hw, const DmaChannelConfig& config);
  DmaChannel(const DmaChannel&) = delete;
  DmaChannel& operator=(const DmaChannel&) = delete;
  // A channel dropped while running is stopped here: the VideoCore block its ring
  // lives in is given back at process exit, and the controller must not outlive it.
  ~DmaChannel();

  // Maps the registers, gets the VideoCore block, builds the ring and starts the DMA.
  void Init();
  // Puts a pin in the lowest free slot and starts its output at the configured width.
  std::shared_ptr<PwmPin> CreatePin(const DmaPwmPinConfig& pinConfig);
  // Deactivates every pin, waits one cycle and resets the DMA channel; once only.
  void DeactivateChannel();

  DmaHardware& hw;
  const DelayHardware delay_hw;
  const int chNum;
  const int cycle_time_us;
  const int step_time_us;
  bool invert;

  volatile uint32_t* pwm_reg = nullptr;
  volatile uint32_t* pcm_reg = nullptr;
  volatile uint32_t* clk_reg = nullptr;
  volatile uint32_t* dma_reg = nullptr;  // this channel's registers
  volatile uint32_t* gpio_reg = nullptr;

  int num_samples = 0;
  int num_cbs = 0;
  int num_pages = 0;

  // The controller reads these words while the CPU edits them, so every access is volatile:
  // the compiler keeps each store, in program order (a width change relies on that order).
  volatile uint32_t* turnoff_mask = nullptr;  // clear mask of each step
  volatile uint32_t* turnon_mask = nullptr;   // set mask of each slot
  dma_cb_t* cb_base = nullptr;

  bool isActive = false;
  std::vector<std::shared_ptr<PwmPin>> pins;  // one per slot; empty: free
  std::vector<int> servostart;                // start step of each slot
};

// Lays the ring of control blocks into the channel's block (whose first byte
// has bus address `block_bus`) and clears all masks. Needs turnoff_mask,
// turnon_mask, cb_base, num_samples and num_cbs set.
void init_ctrl_data(DmaChannel& ch, uint32_t block_bus);

}  // namespace wpp
