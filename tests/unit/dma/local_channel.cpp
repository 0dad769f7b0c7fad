// A DMA channel laid out on plain process memory, and a walk of its ring.
#include "local_channel.h"

#include <stdexcept>

namespace dmatest {

// Builds a channel on ordinary vectors in place of VideoCore memory and mapped registers, then
// interprets the resulting ring in software. The constructor sizes the block from the computed
// layout, points the channel's masks, control blocks and registers into the vectors and lets
// init_ctrl_data write the ring with bus addresses based at kBlockBus. WordAt and CbAt turn those
// bus addresses back into pointers, and RunRing uses them to follow the ring as a DMA engine
// would.
LocalChannel::LocalChannel(const wpp::DmaChannelConfig& config)
    : layout(wpp::ComputeLayout(config.cycleTimeUs, config.stepTimeUs)),
      block(layout.size / sizeof(uint32_t), 0xDEADBEEF),
      ch(std::make_shared<wpp::DmaChannel>(hw, config)) {
  hw.periph_phys_base = kPeriphBus;
  ch->num_samples = layout.num_samples;
  ch->num_cbs = layout.num_cbs;
  ch->num_pages = layout.num_pages;
  ch->turnoff_mask = block.data();
  ch->turnon_mask = block.data() + layout.turnon_word;
  ch->cb_base = reinterpret_cast<wpp::dma_cb_t*>(block.data() + layout.cb_word);
  ch->gpio_reg = gpioRegs.data();
  ch->dma_reg = dmaRegs.data();
  // The mask and control-block pointers must be set by now, because this call gets only the
  // channel and the block's bus address.
  wpp::init_ctrl_data(*ch, kBlockBus);
  ch->isActive = true;
}

// The body runs before the members are destroyed, so the pins are let go while the channel and the
// words it points to still exist.
LocalChannel::~LocalChannel() {
  for (auto& pin : ch->pins)
    pin.reset();
}

std::shared_ptr<wpp::PwmPin> LocalChannel::Pin(int gpio, int width, bool restoreOnExit) {
  wpp::DmaPwmPinConfig c;
  c.gpioPinNum = gpio;
  c.widthInSteps = width;
  c.restoreOnExit = restoreOnExit;
  return ch->CreatePin(c);
}

const uint32_t* LocalChannel::WordAt(uint32_t bus) const {
  // Addresses below the block are refused before the unsigned subtraction, which would otherwise
  // wrap to a huge index.
  if (bus < kBlockBus || bus % 4 != 0)
    return nullptr;
  const uint32_t index = (bus - kBlockBus) / 4;
  return index < block.size() ? &block[index] : nullptr;
}

const wpp::dma_cb_t* LocalChannel::CbAt(uint32_t bus) const {
  const uint32_t* w = WordAt(bus);
  // A control block is eight words, so the word at offset 28 is its last; both ends must lie in
  // the block.
  if (w == nullptr || WordAt(bus + 28) == nullptr)
    return nullptr;
  return reinterpret_cast<const wpp::dma_cb_t*>(w);
}

int Waveform::OnSteps(int gpio) const {
  int n = 0;
  for (uint32_t l : levels)
    n += (l >> gpio) & 1u;
  return n;
}

// Runs warmupCycles passes unrecorded and records the one after. The warm-up matters for a pulse
// that wraps past the cycle's end: its first steps are on only because the previous pass turned
// the pin on.
Waveform RunRing(const LocalChannel& lc, int warmupCycles) {
  const bool inverted = lc.ch->invert;
  const uint32_t onReg = inverted ? kGpclr0Bus : kGpset0Bus;
  const uint32_t offReg = inverted ? kGpset0Bus : kGpclr0Bus;
  uint32_t level = 0;  // 1 = on (pulse active)
  Waveform w;
  uint32_t bus = kBlockBus + static_cast<uint32_t>(lc.layout.cb_word) * 4;
  const int steps = lc.ch->num_samples;
  for (int cycle = 0; cycle <= warmupCycles; ++cycle) {
    // A pass is counted in pacing writes, not blocks, since each step has exactly one of them. bus
    // carries over, so the next pass goes on where this one stopped.
    for (int paced = 0; paced < steps;) {
      const wpp::dma_cb_t* cb = lc.CbAt(bus);
      if (cb == nullptr)
        throw std::runtime_error("control block outside the block");
      const uint32_t* src = lc.WordAt(cb->src);
      if (src == nullptr)
        throw std::runtime_error("source outside the block");
      if (cb->dst == offReg) {
        level &= ~*src;
      } else if (cb->dst == onReg) {
        level |= *src;
      } else {
        // The clear and set blocks of a step precede its pacing write, so level is now what the
        // pins hold for that step.
        if (cycle == warmupCycles)
          w.levels.push_back(level);
        ++paced;
      }
      bus = cb->next;
    }
  }
  return w;
}

}  // namespace dmatest
