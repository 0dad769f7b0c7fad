// Configuration records of the DMA PWM engine: channel timing and pin set-up.
#pragma once

namespace wpp {

// Pin slots of one channel.
const int maxServoCount = 12;

enum DelayHardware : int {
  DELAY_VIA_PWM = 0,
  DELAY_VIA_PCM = 1,
};

struct DmaChannelConfig {
  DelayHardware delay_hw = DELAY_VIA_PWM;
  int chNum = 14;
  int cycleTimeUs = 20000;
  int stepTimeUs = 10;
  bool invert = false;  // swap the set and clear registers (active-low outputs)
};

struct DmaPwmPinConfig {
  int gpioPinNum = 21;
  int widthInSteps = 0;
  // Give the GPIO its former function back when the pin is deactivated.
  bool restoreOnExit = true;
};

}  // namespace wpp
