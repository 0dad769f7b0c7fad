// The bridge from GPIO lines in PwmOutput mode to pins of one shared DMA PWM channel.
#include "gpio/gpio_pwm_generator.h"

#include <iostream>

#include "boards/gpio_board.h"
#include "gpio/dma_hardware.h"
#include "gpio/process_end.h"
#include "log/log.h"

DmaPwmGenerator& DmaPwmGenerator::Instance() {
  static DmaPwmGenerator instance;
  return instance;
}

DmaPwmGenerator::DmaPwmGenerator() {
  const int ch =
      qn::boards::gpio_board::DmaChannel(wpp::DmaHardware::GetInstance().host_is_model_pi4);
  std::clog << kLogDebug << std::endl
            << " -- Creating DmaPwmGenerator using channel " << ch << " --" << std::endl;

  wpp::DmaChannelConfig config;
  config.delay_hw = wpp::DELAY_VIA_PWM;
  config.chNum = ch;
  config.cycleTimeUs = kCycleTimeUs;
  config.stepTimeUs = kStepTimeUs;
  config.invert = false;
  channel = wpp::DmaChannel::CreateInstance(config);
}

DmaPwmGenerator::~DmaPwmGenerator() {
  // A static: this runs inside exit(), which an engine failure met here must not enter again.
  wpp::enter_exit_processing();
  channel->DeactivateChannel();
  std::clog << kLogDebug << " -- DmaPwmGenerator destroyed -- " << std::endl;
}

bool DmaPwmGenerator::RegisterPin(uint8_t gpio, uint32_t width) {
  if (pins.count(gpio) != 0) {
    return false;
  }
  wpp::DmaPwmPinConfig config;
  config.gpioPinNum = gpio;
  config.widthInSteps = 0;
  config.restoreOnExit = true;
  auto pin = channel->CreatePin(config);
  pins[gpio] = pin;
  // The pin starts dark; a non-zero initial width goes through the pin's range check.
  if (width != 0) {
    pin->SetByWidth(static_cast<int>(width));
  }
  return true;
}

bool DmaPwmGenerator::UnregisterPin(int gpio) {
  auto it = pins.find(gpio);
  if (it == pins.end()) {
    return false;
  }
  it->second->DeactivatePin();
  pins.erase(it);
  return true;
}

bool DmaPwmGenerator::SetWidth(uint8_t gpio, uint32_t width) {
  auto it = pins.find(gpio);
  if (it == pins.end()) {
    return false;
  }
  it->second->SetByWidth(static_cast<int>(width));
  return true;
}
