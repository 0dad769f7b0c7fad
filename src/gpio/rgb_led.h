// The front-panel status LED: three PWM lines showing a gamma-corrected colour.
#pragma once

#include <cstdint>

#include "gpio/gpio_pins.h"

// Lines in the order red, green, blue, registered with the DMA PWM generator at width 0 by the
// constructor (which brings the generator into being). Threads: construction and destruction
// on the owner thread; SetColor from one thread at a time. No lock, no worker.
class RgbLed : protected GpioPins {
 public:
  RgbLed(uint8_t rPin, uint8_t gPin, uint8_t bPin);
  ~RgbLed() override;

  // Sets the widths of red, green and blue, in that order, from the gamma table.
  void SetColor(uint8_t r, uint8_t g, uint8_t b);

 protected:
  // PWM width in steps for a colour component: (value / 255)^2.8 scaled to 0..2047, rounded.
  uint32_t gamma(uint8_t value);
};
