// One GPIO line of gpiochip0: input, output or PWM output, read, written and watched for edges.
#include "gpio/gpio_pin.h"

#include <chrono>
#include <exception>

#include "gpio/gpio_pwm_generator.h"

namespace {
constexpr std::chrono::nanoseconds kEdgeWait(20000000);
constexpr std::chrono::milliseconds kRetrySlice(20);
}  // namespace

GpioPin::GpioPin(uint8_t gpio) : line(gpioChip.get_line(gpio)), recovery({gpio}) {}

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
  listenRequest = ListenRequest{edge, pu, active_low};
  RequestEvents();
  ThreadStart();
  listening_.store(true);
}

void GpioPin::RequestEvents() {
  line.release();
  line.request(init_linerq(GpioDirection::Input, listenRequest.edge, listenRequest.pu,
                           GpioOutput::Both, listenRequest.activeLow));
  watched = gpiod::line_bulk({line});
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
  if (recovery.GaveUp() || recovery.Failing()) {
    if (!recovery.RetryDue(kRetrySlice))
      return;
    try {
      RequestEvents();
    } catch (const std::exception& e) {
      if (recovery.Failed(e.what()))
        onWatchLost(recovery.LinesText() + ": " + e.what());
      return;
    }
  }
  gpiod::line_event event;
  try {
    // A wait that times out allocates nothing; the set of lines with an event is empty then.
    if (watched.event_wait(kEdgeWait).empty()) {
      recovery.Answered();
      return;
    }
    event = line.event_read();
  } catch (const std::exception& e) {
    if (Interrupted(e))
      return;
    // The request's descriptor may be broken for good: it is given back and made anew.
    line.release();
    if (recovery.Failed(e.what()))
      onWatchLost(recovery.LinesText() + ": " + e.what());
    return;
  }
  recovery.Answered();
  const auto offset = static_cast<uint8_t>(event.source.offset());
  if (event.event_type == gpiod::line_event::RISING_EDGE) {
    onChange(offset, GpioEdge::Rising, true);
  } else {
    onChange(offset, GpioEdge::Falling, false);
  }
}
