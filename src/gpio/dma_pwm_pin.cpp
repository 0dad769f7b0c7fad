// PWM pins: slot masks, width changes and GPIO register helpers.
#include "dma_pwm_pin.h"

#include <cstdio>

#include "dma_internal.h"
#include "dma_layout.h"
#include "dma_registers.h"
#include "dma_regs_gpio.h"

namespace wpp {

uint32_t gpio_mask(int gpio) {
  return gpio >= 0 && gpio < kGpioBank0Count ? 1u << gpio : 0u;
}

namespace {

uint32_t SlotMask(DmaChannel& ch, int servo) {
  return gpio_mask(ch.pins[servo]->gpioPinNum);
}

uint32_t FselOffset(int gpio) {
  return kGpioFsel0 + static_cast<uint32_t>(gpio) / kGpioFselPinsPerWord * sizeof(uint32_t);
}

uint32_t FselShift(int gpio) {
  return static_cast<uint32_t>(gpio) % kGpioFselPinsPerWord * kGpioFselBits;
}

}  // namespace

void set_mask_all(DmaChannel& ch, int servo) {
  const uint32_t m = SlotMask(ch, servo);
  volatile uint32_t* const mask = ch.turnoff_mask;
  for (int i = 0; i < ch.num_samples; ++i)
    mask[i] = mask[i] | m;
}

void clear_mask_all(DmaChannel& ch, int servo) {
  const uint32_t m = SlotMask(ch, servo);
  volatile uint32_t* const mask = ch.turnoff_mask;
  for (int i = 0; i < ch.num_samples; ++i)
    mask[i] = mask[i] & ~m;
}

// Each mask word is one volatile load and one volatile store, in the order below: the
// controller may read any word between two of them.
void set_servo(DmaChannel& ch, int servo, int newWidth) {
  PwmPin& pin = *ch.pins[servo];
  const int n = ch.num_samples;
  const int s = ch.servostart[servo];
  const int old = pin.servowidth;
  const uint32_t m = gpio_mask(pin.gpioPinNum);
  volatile uint32_t* const mask = ch.turnoff_mask;
  if (ch.hw.current_log_level > Info)
    printf("set_servo oldWidth=%d new=%d\n", old, newWidth);
  if (newWidth > old) {
    // From the far end of the new pulse back to the old end (s < n and widths <= n, so one
    // subtraction wraps a position).
    int i = s + newWidth - 1;
    if (i >= n)
      i -= n;
    for (int k = newWidth - old; k > 0; --k) {
      mask[i] = mask[i] & ~m;
      i = i == 0 ? n - 1 : i - 1;
    }
  } else if (newWidth < old) {
    // From the new end of the pulse on to the old one.
    int i = s + newWidth;
    if (i >= n)
      i -= n;
    for (int k = old - newWidth; k > 0; --k) {
      mask[i] = mask[i] | m;
      i = i == n - 1 ? 0 : i + 1;
    }
  }
  pin.servowidth = newWidth;
  ch.turnon_mask[servo] = newWidth != 0 ? m : 0;
}

uint32_t gpio_get_mode(DmaChannel& ch, int gpio) {
  return (Reg(ch.gpio_reg, FselOffset(gpio)) >> FselShift(gpio)) & kGpioFselMask;
}

void gpio_set_mode(DmaChannel& ch, int gpio, uint32_t mode) {
  volatile uint32_t& fsel = Reg(ch.gpio_reg, FselOffset(gpio));
  const uint32_t shift = FselShift(gpio);
  uint32_t word = fsel;
  word &= ~(kGpioFselMask << shift);
  word |= (mode & kGpioFselMask) << shift;
  fsel = word;
}

void gpio_set(DmaChannel& ch, int gpio, int level) {
  Reg(ch.gpio_reg, level != 0 ? kGpioSet0 : kGpioClr0) = gpio_mask(gpio);
}

PwmPin::PwmPin(std::shared_ptr<DmaChannel> dmaChannel, const DmaPwmPinConfig& pinConfig)
    : ch(std::move(dmaChannel)),
      gpioPinNum(pinConfig.gpioPinNum),
      restoreOnExit(pinConfig.restoreOnExit) {}

void PwmPin::Init(int slot) {
  slotIndex = slot;
  gpiomode = gpio_get_mode(*ch, gpioPinNum);
  gpio_set(*ch, gpioPinNum, ch->invert ? 1 : 0);
  gpio_set_mode(*ch, gpioPinNum, kGpioFselOutput);
}

void PwmPin::SetByWidth(int width) {
  if (slotIndex < 0)
    fatal("already deactivated?");
  if (width < 0 || width > ch->num_samples)
    fatal("width out of range");
  set_servo(*ch, slotIndex, width);
}

void PwmPin::SetByPercentage(float pct) {
  if (slotIndex < 0)
    fatal("already deactivated?");
  if (pct < 0 || pct > 100)
    fatal("pct out of range");
  set_servo(*ch, slotIndex, WidthFromPercentage(ch->num_samples, pct));
}

void PwmPin::SetByActiveTimeUs(int timeInUs) {
  if (slotIndex < 0)
    fatal("already deactivated?");
  if (timeInUs < 0 || timeInUs > ch->cycle_time_us)
    fatal("timeInUs out of range");
  set_servo(*ch, slotIndex, WidthFromActiveTime(ch->step_time_us, timeInUs));
}

void PwmPin::DeactivatePin() {
  if (slotIndex < 0)
    return;
  auto self = shared_from_this();
  set_servo(*ch, slotIndex, 0);
  // The controller may be inside this pin's pulse, past its set and before its clear; at width 0
  // every step clears the pin, so once a cycle has gone by it is at its off level for good.
  if (ch->isActive)
    udelay(ch->cycle_time_us);
  release_slot(*this);
}

void release_slot(PwmPin& pin) {
  DmaChannel& ch = *pin.ch;
  clear_mask_all(ch, pin.slotIndex);
  // The controller no longer writes the pin: leave it at the off level whatever came before.
  gpio_set(ch, pin.gpioPinNum, ch.invert ? 1 : 0);
  // Only a line still in the function Init gave it is the engine's to give back; one requested
  // again since (an input through the GPIO character device) keeps what its new owner chose.
  if (pin.restoreOnExit && gpio_get_mode(ch, pin.gpioPinNum) == kGpioFselOutput)
    gpio_set_mode(ch, pin.gpioPinNum, pin.gpiomode);
  ch.pins[pin.slotIndex].reset();
  pin.slotIndex = -1;
}

}  // namespace wpp
