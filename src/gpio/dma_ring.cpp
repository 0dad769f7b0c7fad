// The ring of control blocks that makes the DMA controller generate PWM.
#include "dma_channel.h"
#include "dma_layout.h"
#include "dma_regs_gpio.h"
#include "dma_regs_pcm.h"
#include "dma_regs_pwm.h"

namespace wpp {

// Builds the closed ring of control blocks that the DMA controller walks. Each sample contributes
// a write of its turn-off word, at a slot's start also that slot's turn-on word, and last a paced
// FIFO write. The masks start at zero, so the ring changes no pin until mask words are filled in;
// pulse widths then change without touching the ring.
void init_ctrl_data(DmaChannel& ch, uint32_t block_bus) {
  const auto* const block = reinterpret_cast<const volatile uint8_t*>(ch.turnoff_mask);
  // The controller needs bus addresses: a pointer 8 bytes past turnoff_mask becomes block_bus + 8.
  const auto bus = [&](const volatile void* p) {
    return block_bus + static_cast<uint32_t>(static_cast<const volatile uint8_t*>(p) - block);
  };

  uint32_t phys_gpclr0 = ch.hw.periph_phys_base + kGpioBlockOffset + kGpioClr0;
  uint32_t phys_gpset0 = ch.hw.periph_phys_base + kGpioBlockOffset + kGpioSet0;
  if (ch.invert)
    std::swap(phys_gpclr0, phys_gpset0);

  const bool viaPwm = ch.delay_hw == DELAY_VIA_PWM;
  const uint32_t phys_fifo_addr =
      ch.hw.periph_phys_base + (viaPwm ? kPwmBlockOffset + kPwmFif1 : kPcmBlockOffset + kPcmFifoA);
  const uint32_t cbinfo = viaPwm ? kDmaTiPacePwm : kDmaTiPacePcm;

  for (int k = 0; k < maxServoCount; ++k)
    ch.turnon_mask[k] = 0;
  for (int i = 0; i < ch.num_samples; ++i)
    ch.turnoff_mask[i] = 0;

  const auto starts = ComputeSlotStarts(ch.num_samples);
  ch.servostart.assign(starts.begin(), starts.end());

  dma_cb_t* cb = ch.cb_base;
  const auto append = [&](uint32_t info, const volatile void* src, uint32_t dst) {
    cb->info = info;
    cb->src = bus(src);
    cb->dst = dst;
    cb->length = sizeof(uint32_t);
    cb->stride = 0;
    // For the last block this points past the ring, so it is overwritten after the loop.
    cb->next = bus(cb + 1);
    ++cb;
  };

  int slot = 0;
  for (int i = 0; i < ch.num_samples; ++i) {
    append(kDmaTiGpioWrite, &ch.turnoff_mask[i], phys_gpclr0);
    // The slot advances only on a match, so the starts must ascend.
    if (slot < maxServoCount && i == ch.servostart[slot]) {
      append(kDmaTiGpioWrite, &ch.turnon_mask[slot], phys_gpset0);
      ++slot;
    }
    append(cbinfo, &ch.turnoff_mask[0], phys_fifo_addr);
  }
  (cb - 1)->next = bus(ch.cb_base);
}

}  // namespace wpp
