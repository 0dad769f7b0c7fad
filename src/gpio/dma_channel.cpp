// DMA channel set-up, pacing, pin slots and stop.
#include "dma_channel.h"

#include <atomic>
#include <cstdio>

#include "dma_internal.h"
#include "dma_layout.h"
#include "dma_pwm_pin.h"
#include "dma_registers.h"
#include "dma_regs_clock.h"
#include "dma_regs_gpio.h"
#include "dma_regs_pcm.h"
#include "dma_regs_pwm.h"
#include "mailbox.h"

namespace wpp {

namespace {

constexpr uint32_t kBusAliasMask = 0x3FFFFFFF;
constexpr uint32_t kPwmDmacThresholds = (15u << kPwmDmacPanicShift) | (15u << kPwmDmacDreqShift);
constexpr uint32_t kPcmDreqThresholds = (64u << kPcmDreqTxPanicShift) | (64u << kPcmDreqTxShift);
constexpr uint32_t kDmaDebugClearErrors =
    kDmaDebugReadError | kDmaDebugFifoError | kDmaDebugReadLastNotSetError;

// The clock generator at `ctl`/`div` runs from PLLD divided down to 1 MHz.
void StartOneMhzClock(volatile uint32_t* clk, uint32_t ctl, uint32_t div, uint32_t plldMhz,
                      int settleUs) {
  Reg(clk, ctl) = kClkPassword | kClkCtlSrcPlld;
  udelay(settleUs);
  Reg(clk, div) = kClkPassword | (plldMhz << kClkDivIntShift);
  udelay(settleUs);
  Reg(clk, ctl) = kClkPassword | kClkCtlSrcPlld | kClkCtlEnab;
  udelay(settleUs);
}

void PaceViaPwm(DmaChannel& ch) {
  Reg(ch.pwm_reg, kPwmCtl) = 0;
  udelay(10);
  StartOneMhzClock(ch.clk_reg, kClkPwmCtl, kClkPwmDiv, ch.hw.plldfreq_mhz, 100);
  Reg(ch.pwm_reg, kPwmRng1) = static_cast<uint32_t>(ch.step_time_us);
  udelay(10);
  Reg(ch.pwm_reg, kPwmDmac) = kPwmDmacEnab | kPwmDmacThresholds;
  udelay(10);
  Reg(ch.pwm_reg, kPwmCtl) = kPwmCtlClrf1;
  udelay(10);
  Reg(ch.pwm_reg, kPwmCtl) = kPwmCtlUsef1 | kPwmCtlPwen1;
  udelay(10);
}

void PaceViaPcm(DmaChannel& ch) {
  Reg(ch.pcm_reg, kPcmCsA) = kPcmCsEn;
  udelay(100);
  StartOneMhzClock(ch.clk_reg, kClkPcmCtl, kClkPcmDiv, ch.hw.plldfreq_mhz, 100);
  Reg(ch.pcm_reg, kPcmTxcA) = kPcmTxcCh1En;
  udelay(100);
  Reg(ch.pcm_reg, kPcmModeA) = static_cast<uint32_t>(ch.step_time_us - 1) << kPcmModeFlenShift;
  udelay(100);
  SetBits(ch.pcm_reg, kPcmCsA, kPcmCsTxClr | kPcmCsRxClr);
  udelay(100);
  Reg(ch.pcm_reg, kPcmDreqA) = kPcmDreqThresholds;
  udelay(100);
  SetBits(ch.pcm_reg, kPcmCsA, kPcmCsDmaEn);
  udelay(100);
}

void init_hardware(DmaChannel& ch) {
  if (ch.delay_hw == DELAY_VIA_PWM)
    PaceViaPwm(ch);
  else
    PaceViaPcm(ch);

  Reg(ch.dma_reg, kDmaCs) = kDmaCsReset;
  udelay(10);
  Reg(ch.dma_reg, kDmaCs) = kDmaCsInt | kDmaCsEnd;
  Reg(ch.dma_reg, kDmaConblkAd) = mem_virt_to_phys(ch.cb_base);
  Reg(ch.dma_reg, kDmaDebug) = kDmaDebugClearErrors;
  Reg(ch.dma_reg, kDmaCs) =
      kDmaCsWaitForOutstandingWrites | kDmaCsPanicPriority8 | kDmaCsPriority8 | kDmaCsActive;
  if (ch.delay_hw == DELAY_VIA_PCM)
    SetBits(ch.pcm_reg, kPcmCsA, kPcmCsTxOn);
}

}  // namespace

std::shared_ptr<DmaChannel> DmaChannel::CreateInstance(const DmaChannelConfig& config) {
  DmaHardware& hw = DmaHardware::GetInstance();
  auto ch = std::make_shared<DmaChannel>(hw, config);
  ch->Init();
  DmaHardware::GetInstance().channels.push_back(ch);
  return ch;
}

DmaChannel::DmaChannel(DmaHardware& hw, const DmaChannelConfig& config)
    : hw(hw),
      delay_hw(config.delay_hw),
      chNum(config.chNum),
      cycle_time_us(config.cycleTimeUs),
      step_time_us(config.stepTimeUs),
      invert(config.invert),
      pins(maxServoCount),
      servostart(maxServoCount, 0) {
  if (const char* error = ValidateTiming(cycle_time_us, step_time_us))
    fatal_text(error);
}

DmaChannel::~DmaChannel() {
  DeactivateChannel();
}

void DmaChannel::Init() {
  const DmaLayout layout = ComputeLayout(cycle_time_us, step_time_us);
  num_samples = layout.num_samples;
  num_cbs = layout.num_cbs;
  num_pages = layout.num_pages;

  const uint32_t periph = hw.periph_virt_base;
  volatile uint32_t* dma = map_peripheral(periph + kDmaBlockOffset, kDmaBlockLen);
  dma_reg = dma + static_cast<size_t>(chNum) * kDmaChannelStride / sizeof(uint32_t);
  pwm_reg = map_peripheral(periph + kPwmBlockOffset, kPwmBlockLen);
  pcm_reg = map_peripheral(periph + kPcmBlockOffset, kPcmBlockLen);
  clk_reg = map_peripheral(periph + kClkBlockOffset, kClkBlockLen);
  gpio_reg = map_peripheral(periph + kGpioBlockOffset, kGpioBlockLen);

  mbox.size = layout.size;
  mbox.handle = -1;
  mbox.mem_ref = mem_alloc(mbox.handle, mbox.size, kVcPageSize, hw.mem_flag);
  if (mbox.mem_ref == 0)
    fatal("Failed to alloc memory from VideoCore\n");
  mbox.bus_addr = mem_lock(mbox.handle, mbox.mem_ref);
  // The firmware answers 0 for a handle it will not lock; a locked block always carries
  // its alias bits, so 0 is never an address, and mapping it would write over physical
  // address 0.
  if (mbox.bus_addr == 0xFFFFFFFF || mbox.bus_addr == 0) {
    mem_free(mbox.handle, mbox.mem_ref);
    mbox.mem_ref = 0;
    fatal("Failed to lock memory\n");
  }
  mbox.virt_addr = static_cast<uint8_t*>(mapmem(mbox.bus_addr & kBusAliasMask, mbox.size));

  auto* const words = reinterpret_cast<uint32_t*>(mbox.virt_addr);
  turnoff_mask = words;
  turnon_mask = words + layout.turnon_word;
  cb_base = reinterpret_cast<dma_cb_t*>(words + layout.cb_word);

  init_ctrl_data(*this, mem_virt_to_phys(mbox.virt_addr));
  // The control blocks are plain stores: none may sink past the register writes that start
  // the controller on them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  init_hardware(*this);

  isActive = true;
  if (hw.current_log_level > Warning) {
    printf("DmaChannel::Init() ch=%d, cycle_time_us=%d, step_time_us=%d, num_samples=%d\n", chNum,
           cycle_time_us, step_time_us, num_samples);
  }
}

std::shared_ptr<PwmPin> DmaChannel::CreatePin(const DmaPwmPinConfig& pinConfig) {
  auto self = shared_from_this();
  auto pin = std::make_shared<PwmPin>(self, pinConfig);
  int slot = 0;
  while (slot < maxServoCount && pins[slot])
    ++slot;
  if (slot == maxServoCount)
    fatal("run out of availabel slots");
  // Function-select words exist for the chip's GPIOs only; past them lie other registers.
  if (pinConfig.gpioPinNum < 0 || pinConfig.gpioPinNum >= kGpioCount)
    fatal("gpio out of range");
  // The mask arithmetic of set_servo holds for widths within the cycle only.
  if (pinConfig.widthInSteps < 0 || pinConfig.widthInSteps > num_samples)
    fatal("width out of range");
  pins[slot] = pin;
  pin->Init(slot);
  set_mask_all(*this, slot);
  set_servo(*this, slot, pinConfig.widthInSteps);
  return pin;
}

void DmaChannel::DeactivateChannel() {
  if (!isActive)
    return;
  if (hw.current_log_level > Warning)
    printf("DmaChannel::DeactivateChannel() ch=%d\n", chNum);
  isActive = false;
  // Every pin dark first, and one cycle for the controller to pass the end of any pulse it was
  // in; then the pins leave their slots, at their off level, and the channel stops.
  for (int slot = 0; slot < maxServoCount; ++slot) {
    if (pins[slot])
      set_servo(*this, slot, 0);
  }
  udelay(cycle_time_us);
  for (int slot = 0; slot < maxServoCount; ++slot) {
    if (std::shared_ptr<PwmPin> pin = pins[slot])
      release_slot(*pin);
  }
  Reg(dma_reg, kDmaCs) = kDmaCsReset;
  udelay(10);
}

}  // namespace wpp
