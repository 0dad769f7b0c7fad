// Step time from the PWM or PCM registers and the clock manager.
#include "dma/step_timing.h"

#include <string>

#include "dma/clock_registers.h"
#include "dma/model_error.h"
#include "dma/pcm_registers.h"
#include "dma/pwm_registers.h"

namespace qnhwsim::dma {
namespace {

// Turns the registers of the pacing peripheral into microseconds per FIFO word. StepTimeUs picks
// the PWM or PCM path, which first checks that the peripheral is enabled and requesting data, then
// divides a count of clocks by the MHz figure from ClockMhz. Clocks divided by MHz are
// microseconds, so no scaling is needed. Refusals go through NotPacing, so a caller gets either a
// time or a ModelError.
[[noreturn]] void NotPacing(const std::string& reason) {
  throw ModelError("pacing: " + reason);
}

uint32_t Register(const MemoryView& memory, uint32_t offset, const char* name) {
  const std::optional<uint32_t> value = memory.PeripheralWord(offset);
  if (!value) {
    NotPacing(std::string(name) + " outside memory");
  }
  return *value;
}

// Clock frequency in MHz of the clock-manager channel at `ctlOffset`/`divOffset`.
double ClockMhz(const MemoryView& memory, uint32_t ctlOffset, uint32_t divOffset,
                const char* name) {
  const uint32_t ctl = Register(memory, kClockManagerOffset + ctlOffset, name);
  const uint32_t div = Register(memory, kClockManagerOffset + divOffset, name);
  const std::string what = std::string(name) + " clock ";
  // Registers are plain memory here, so the password bits of the program's last store are still in
  // the word and can be checked. CTL and DIV must both carry them.
  if ((ctl & kCmPasswordMask) != kCmPassword || (div & kCmPasswordMask) != kCmPassword) {
    NotPacing(what + "written without the password (CTL " + Hex32(ctl) + ", DIV " + Hex32(div) +
              ")");
  }
  if ((ctl & kCmCtlEnab) == 0) {
    NotPacing(what + "not enabled (CTL " + Hex32(ctl) + ")");
  }
  const uint32_t source = ctl & kCmCtlSrcMask;
  const double sourceMhz = ClockSourceMhz(memory.Board(), source);
  // Without this check an unknown source would count as 0 MHz and lead to an infinite step time.
  if (sourceMhz <= 0) {
    NotPacing(what + "source " + std::to_string(source) + " not modelled");
  }
  const uint32_t integer = (div & kCmDivIntMask) >> kCmDivIntShift;
  if (integer == 0) {
    NotPacing(what + "divisor 0 (DIV " + Hex32(div) + ")");
  }
  double divisor = integer;
  // The fractional field counts only while MASH is nonzero; otherwise the integer part alone
  // divides the source.
  if ((ctl & kCmCtlMashMask) != 0) {
    divisor += (div & kCmDivFracMask) / kCmDivFracScale;
  }
  return sourceMhz / divisor;
}

double PwmStepUs(const MemoryView& memory) {
  const uint32_t ctl = Register(memory, kPwmBlockOffset + kPwmCtl, "PWM CTL");
  const uint32_t dmac = Register(memory, kPwmBlockOffset + kPwmDmac, "PWM DMAC");
  const uint32_t range = Register(memory, kPwmBlockOffset + kPwmRng1, "PWM RNG1");
  if ((ctl & kPwmCtlPwen1) == 0 || (ctl & kPwmCtlUsef1) == 0) {
    NotPacing("PWM channel 1 not enabled on its FIFO (CTL " + Hex32(ctl) + ")");
  }
  if ((dmac & kPwmDmacEnab) == 0) {
    NotPacing("PWM DMA requests off (DMAC " + Hex32(dmac) + ")");
  }
  if (range == 0) {
    NotPacing("PWM RNG1 is 0");
  }
  // A range of 500 at 100 MHz gives 5 us per word.
  return range / ClockMhz(memory, kCmPwmCtl, kCmPwmDiv, "PWM");
}

double PcmStepUs(const MemoryView& memory) {
  const uint32_t cs = Register(memory, kPcmBlockOffset + kPcmCsA, "PCM CS_A");
  const uint32_t mode = Register(memory, kPcmBlockOffset + kPcmModeA, "PCM MODE_A");
  const uint32_t txc = Register(memory, kPcmBlockOffset + kPcmTxcA, "PCM TXC_A");
  constexpr uint32_t kRunning = kPcmCsEn | kPcmCsTxOn | kPcmCsDmaEn;
  if ((cs & kRunning) != kRunning) {
    NotPacing("PCM transmitter not running with DMA requests (CS_A " + Hex32(cs) + ")");
  }
  if ((mode & (kPcmModeClkm | kPcmModeFsm)) != 0) {
    NotPacing("PCM clock or frame sync is an input (MODE_A " + Hex32(mode) + ")");
  }
  int wordsPerFrame = ((txc & kPcmTxcCh1En) != 0 ? 1 : 0) + ((txc & kPcmTxcCh2En) != 0 ? 1 : 0);
  if (wordsPerFrame == 0) {
    NotPacing("no PCM transmit channel enabled (TXC_A " + Hex32(txc) + ")");
  }
  // A packed word feeds both channels, so a frame takes one word even with both enabled. This
  // follows the zero check, since otherwise packed mode would hide that no channel is on.
  if ((mode & kPcmModeFtxp) != 0) {
    wordsPerFrame = 1;
  }
  // The field holds the length minus one: 249 means 250 clocks, which at 25 MHz is a 10 us frame,
  // or 5 us per word with two unpacked channels.
  const uint32_t frameClocks = ((mode & kPcmModeFlenMask) >> kPcmModeFlenShift) + 1;
  return frameClocks / ClockMhz(memory, kCmPcmCtl, kCmPcmDiv, "PCM") / wordsPerFrame;
}

}  // namespace

double ClockSourceMhz(const BoardProfile& board, uint32_t source) {
  switch (source) {
    case kCmSrcOscillator:
      // Profiles give the 19.2 MHz crystal of the older boards as 19.
      return board.oscMhz == 19 ? 19.2 : board.oscMhz;
    case kCmSrcPlld:
      return board.plldMhz;
    default:
      return 0;
  }
}

// Any pacing other than kPwm takes the PCM path.
double StepTimeUs(const MemoryView& memory, Pacing pacing) {
  return pacing == Pacing::kPwm ? PwmStepUs(memory) : PcmStepUs(memory);
}

}  // namespace qnhwsim::dma
