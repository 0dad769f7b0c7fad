// The bridge from GPIO lines in PwmOutput mode to pins of one shared DMA PWM channel.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "gpio/dma_channel.h"
#include "gpio/dma_pwm_pin.h"

// Process-wide singleton, created with its DMA channel by the first Instance() and destroyed
// at process exit. Takes no lock: RegisterPin, UnregisterPin and SetWidth edit the channel's
// mask words, so the callers make them from one thread at a time (the line objects' owner
// thread, or the LED's single writer). Failures of the engine end the process; nothing throws.
class DmaPwmGenerator {
 public:
  // Cycle of 2048 steps of 5 us: a width is a number of steps from 0 to 2048.
  static constexpr int kCycleTimeUs = 10240;
  static constexpr int kStepTimeUs = 5;

  // Any thread; the first call (which runs board detection) must not race with another.
  static DmaPwmGenerator& Instance();

  DmaPwmGenerator(const DmaPwmGenerator&) = delete;
  DmaPwmGenerator& operator=(const DmaPwmGenerator&) = delete;
  // At process exit: stops the channel and every pin still registered.
  ~DmaPwmGenerator();

  // Gives `gpio` a PWM pin of `width` steps; false when it already has one.
  bool RegisterPin(uint8_t gpio, uint32_t width);
  // Stops and forgets the pin of `gpio`; false when it has none.
  bool UnregisterPin(int gpio);
  // Sets the width of the pin of `gpio` in steps; false when it has none. A width above the
  // cycle ends the process with the engine's fatal error.
  bool SetWidth(uint8_t gpio, uint32_t width);

 private:
  DmaPwmGenerator();

  std::shared_ptr<wpp::DmaChannel> channel;
  std::unordered_map<int, std::shared_ptr<wpp::PwmPin>> pins;
};
