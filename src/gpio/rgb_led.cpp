// The front-panel status LED: three PWM lines showing a gamma-corrected colour.
#include "gpio/rgb_led.h"

#include "boards/led_gamma.h"

RgbLed::RgbLed(uint8_t rPin, uint8_t gPin, uint8_t bPin) : GpioPins({rPin, gPin, bPin}) {
  PinMode(GpioDirection::PwmOutput, GpioPullup::None, GpioOutput::Both, false);
}

RgbLed::~RgbLed() = default;

void RgbLed::SetColor(uint8_t r, uint8_t g, uint8_t b) {
  PwmWrite({gamma(r), gamma(g), gamma(b)});
}

uint32_t RgbLed::gamma(uint8_t value) {
  return LedGammaWidth(value);
}
