// A DMA channel laid out on plain process memory, with registers as plain words.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dma.h"
#include "dma_layout.h"

namespace dmatest {

// Bus address the fixture pretends its block lies at.
constexpr uint32_t kBlockBus = 0xC1000000;
constexpr uint32_t kPeriphBus = 0x7E000000;
constexpr uint32_t kGpset0Bus = kPeriphBus + 0x20001C;
constexpr uint32_t kGpclr0Bus = kPeriphBus + 0x200028;
constexpr uint32_t kPwmFifoBus = kPeriphBus + 0x20C018;
constexpr uint32_t kPcmFifoBus = kPeriphBus + 0x203004;

inline wpp::DmaChannelConfig Config(int cycle, int step, bool invert = false,
                                    wpp::DelayHardware pace = wpp::DELAY_VIA_PWM) {
  wpp::DmaChannelConfig c;
  c.cycleTimeUs = cycle;
  c.stepTimeUs = step;
  c.invert = invert;
  c.delay_hw = pace;
  return c;
}

class LocalChannel {
 public:
  explicit LocalChannel(const wpp::DmaChannelConfig& config = Config(10240, 5));
  ~LocalChannel();
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

  std::shared_ptr<wpp::PwmPin> Pin(int gpio, int width = 0, bool restoreOnExit = true);

  // Control block at a bus address of the block, or nullptr outside it.
  const wpp::dma_cb_t* CbAt(uint32_t bus) const;
  // Word of the block at a bus address, or nullptr outside it.
  const uint32_t* WordAt(uint32_t bus) const;

  // Whether the clear mask of step i holds `gpio`'s bit.
  bool Cleared(int step, int gpio) const { return (ch->turnoff_mask[step] >> gpio) & 1u; }

  wpp::DmaHardware hw;
  wpp::DmaLayout layout;
  std::vector<uint32_t> block;
  std::vector<uint32_t> gpioRegs = std::vector<uint32_t>(64, 0);
  std::vector<uint32_t> dmaRegs = std::vector<uint32_t>(64, 0);
  std::shared_ptr<wpp::DmaChannel> ch;
};

// One cycle as the DMA controller would produce it from the ring: the level of
// each bank-0 GPIO at every step (the level during the pacing write of that step).
struct Waveform {
  std::vector<uint32_t> levels;  // one word per step
  int OnSteps(int gpio) const;
  bool On(int step, int gpio) const { return (levels[step] >> gpio) & 1u; }
};
Waveform RunRing(const LocalChannel& lc, int warmupCycles = 1);

}  // namespace dmatest
