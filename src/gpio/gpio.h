// The GPIO access unit: line vocabulary, single pins, pin groups, the RGB LED, the PWM bridge.
#pragma once

#include "boards/led_gamma.h"
#include "gpio/gpio_base.h"
#include "gpio/gpio_pin.h"
#include "gpio/gpio_pins.h"
#include "gpio/gpio_pwm_generator.h"
#include "gpio/rgb_led.h"
#include "lines/line_types.h"
