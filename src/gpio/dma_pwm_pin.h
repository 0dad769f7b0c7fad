// One GPIO output driven by a slot of a DMA PWM channel.
//
// Threads: as its channel (dma_channel.h): one caller at a time per channel.
#pragma once

#include <cstdint>
#include <memory>

#include "dma_channel.h"
#include "dma_config.h"

namespace wpp {

class PwmPin : public std::enable_shared_from_this<PwmPin> {
 public:
  // Used by DmaChannel::CreatePin only.
  PwmPin(std::shared_ptr<DmaChannel> dmaChannel, const DmaPwmPinConfig& pinConfig);
  PwmPin(const PwmPin&) = delete;
  PwmPin& operator=(const PwmPin&) = delete;

  // Takes the slot, saves the GPIO function, drives the off level, makes it an output.
  void Init(int slotIndex);

  void SetByWidth(int width);            // steps, 0 to num_samples
  void SetByPercentage(float pct);       // 0 to 100 percent of the cycle
  void SetByActiveTimeUs(int timeInUs);  // 0 to cycle_time_us
  // Gives up the slot, leaving the line at its off level (low, high on an inverted channel),
  // and with restoreOnExit gives back the function it had unless the line has been requested
  // again since. Waits one cycle while the channel runs, so the controller is past the pulse.
  void DeactivatePin();

  std::shared_ptr<DmaChannel> ch;
  const int gpioPinNum;
  uint32_t gpiomode = 0;
  int slotIndex = -1;
  int servowidth = 0;
  bool restoreOnExit;
};

// Bit of `gpio` in the set and clear registers (0 outside bank 0).
uint32_t gpio_mask(int gpio);

// The end of DeactivatePin, for a pin whose width has been 0 for a whole cycle (or whose
// channel no longer runs): leaves every mask, drives the off level, gives the function back and
// empties the slot.
void release_slot(PwmPin& pin);

// Helpers on the channel's masks and GPIO registers.
void set_servo(DmaChannel& ch, int servo, int newWidth);
void set_mask_all(DmaChannel& ch, int servo);
void clear_mask_all(DmaChannel& ch, int servo);
uint32_t gpio_get_mode(DmaChannel& ch, int gpio);
void gpio_set_mode(DmaChannel& ch, int gpio, uint32_t mode);
void gpio_set(DmaChannel& ch, int gpio, int level);

}  // namespace wpp
