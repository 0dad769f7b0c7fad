// One GPIO line of gpiochip0: input, output or PWM output, read, written and watched for edges.
#include "gpio/gpio_pin.h"

#include <chrono>

#include "gpio/gpio_pwm_generator.h"

namespace {
constexpr std::chrono::nanoseconds kEdgeWait(20000000);
}  // namespace

GpioPin::GpioPin(uint8_t gpio) : line(gpioChip.get_line(gpio)) {}

GpioPin::~GpioPin() {
  ThreadStop();
  if (dir == GpioDirection::PwmOutput) {
    DmaPwmGenerator::Instance().UnregisterPin(static_cast<int>(line.offset()));
  }
  line.release();
}

bool GpioPin::IsAvailable() {
  // The library keeps the line info of the moment the line was taken; ask the kernel again.
  line.update();
  return !line.is_used() || line.is_requested();
}

void GpioPin::PinMode(GpioDirection dir, GpioPullup pu, GpioOutput op, bool active_low) {
  if (!IsAvailable()) {
    return;
  }
  line.release();
  line.request(init_linerq(dir, GpioEdge::None, pu, op, active_low), 0);
  this->dir = dir;
  if (dir == GpioDirection::PwmOutput) {
    DmaPwmGenerator::Instance().RegisterPin(static_cast<uint8_t>(line.offset()), 0);
  } else {
    DmaPwmGenerator::Instance().UnregisterPin(static_cast<int>(line.offset()));
  }
}

void GpioPin::Listen(GpioEdge edge, GpioPullup pu, bool active_low) {
  if (!IsAvailable()) {
    return;
  }
  line.release();
  line.request(init_linerq(GpioDirection::Input, edge, pu, GpioOutput::Both, active_low));
  watched = gpiod::line_bulk({line});
  ThreadStart();
}

void GpioPin::DigitalWrite(bool value) {
  if (line.is_requested() && line.direction() == gpiod::line::DIRECTION_OUTPUT) {
    line.set_value(value ? 1 : 0);
  }
}

bool GpioPin::DigitalRead() {
  if (!line.is_requested()) {
    return false;
  }
  return line.get_value() != 0;
}

void GpioPin::PwmWrite(uint32_t width) {
  if (dir == GpioDirection::PwmOutput) {
    DmaPwmGenerator::Instance().SetWidth(static_cast<uint8_t>(line.offset()), width);
  }
}

void GpioPin::ThreadLoop() {
  // A wait that times out allocates nothing; the set of lines with an event is empty then.
  if (watched.event_wait(kEdgeWait).empty()) {
    return;
  }
  const gpiod::line_event event = line.event_read();
  const auto offset = static_cast<uint8_t>(event.source.offset());
  if (event.event_type == gpiod::line_event::RISING_EDGE) {
    onChange(offset, GpioEdge::Rising, true);
  } else {
    onChange(offset, GpioEdge::Falling, false);
  }
}
