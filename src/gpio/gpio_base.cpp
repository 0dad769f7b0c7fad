// Common base of the GPIO line objects: chip handle, direction, change signal, line requests.
#include "gpio/gpio_base.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "gpio/gpio_consumer.h"

namespace {
// Gives the line classes their open chip and funnels the short PinMode and Listen overloads into
// the one virtual form that each class implements. Arguments left out become no pull setting and a
// drive of both levels. The implementations come back to init_linerq for the request they pass to
// the library, so the mapping from direction, edge and drive mode to library flags is kept in one
// place.
constexpr const char* kGpioChipName = "gpiochip0";
}  // namespace

GpioBase::GpioBase() : dir(GpioDirection::Input) {
  gpioChip.open(kGpioChipName, gpiod::chip::OPEN_BY_NAME);
}

GpioBase::~GpioBase() = default;

// An exception that is not a std::system_error carries no error number and therefore counts as a
// real failure.
bool GpioBase::Interrupted(const std::exception& e) {
  const auto* error = dynamic_cast<const std::system_error*>(&e);
  return error != nullptr && error->code().value() == EINTR;
}

void GpioBase::PinMode(GpioDirection dir, GpioOutput op, bool active_low) {
  PinMode(dir, GpioPullup::None, op, active_low);
}

void GpioBase::PinMode(GpioDirection dir, GpioPullup pu, bool active_low) {
  PinMode(dir, pu, GpioOutput::Both, active_low);
}

void GpioBase::PinMode(GpioDirection dir, bool active_low) {
  PinMode(dir, GpioPullup::None, GpioOutput::Both, active_low);
}

void GpioBase::Listen(GpioEdge edge, bool active_low) {
  Listen(edge, GpioPullup::None, active_low);
}

gpiod::line_request GpioBase::init_linerq(GpioDirection dir, GpioEdge edge, GpioPullup /*pu*/,
                                          GpioOutput op, bool active_low) {
  gpiod::line_request rq;
  rq.consumer = GpioConsumerLabel();

  // Outputs are settled first, so an edge given with an output direction has no effect. A PWM line
  // is requested as an ordinary output.
  if (dir == GpioDirection::Output || dir == GpioDirection::PwmOutput) {
    rq.request_type = gpiod::line_request::DIRECTION_OUTPUT;
  } else {
    switch (edge) {
      case GpioEdge::Both:
        rq.request_type = gpiod::line_request::EVENT_BOTH_EDGES;
        break;
      case GpioEdge::Rising:
        rq.request_type = gpiod::line_request::EVENT_RISING_EDGE;
        break;
      case GpioEdge::Falling:
        rq.request_type = gpiod::line_request::EVENT_FALLING_EDGE;
        break;
      case GpioEdge::None:
      // Without an edge the line becomes a plain input that reports no events; PinMode relies on
      // this by passing None.
      default:
        rq.request_type = gpiod::line_request::DIRECTION_INPUT;
        break;
    }
  }

  rq.flags = 0;
  // PWM lines always drive both levels; inputs have no drive mode.
  if (dir == GpioDirection::Output) {
    if (op == GpioOutput::OpenDrain) {
      rq.flags |= gpiod::line_request::FLAG_OPEN_DRAIN;
    } else if (op == GpioOutput::OpenSource) {
      rq.flags |= gpiod::line_request::FLAG_OPEN_SOURCE;
    }
  }
  // Applies to inputs and outputs alike, and is combined with a drive flag if one was set above.
  if (active_low) {
    rq.flags |= gpiod::line_request::FLAG_ACTIVE_LOW;
  }
  return rq;
}
