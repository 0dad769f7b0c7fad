// The interrupt pin: an edge-event request on gpiochip0 and its watcher.
#include "mcp23017/interrupt_pin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "exception/baseexceptions.h"

namespace qn::mcp23017 {

namespace {

constexpr const char* kChipName = "gpiochip0";
constexpr std::chrono::milliseconds kEdgeWait{20};

// The command name of this process, the label the kernel shows for the line.
std::string ConsumerLabel() {
  char text[64] = {};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return "quorrin.hid";
  }
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  std::string label(text, got > 0 ? static_cast<size_t>(got) : 0);
  while (!label.empty() && (label.back() == '\n' || label.back() == '\0')) {
    label.pop_back();
  }
  return label.empty() ? "quorrin.hid" : label;
}

int RequestType(GpioEdge edge) {
  switch (edge) {
    case GpioEdge::Rising:
      return gpiod::line_request::EVENT_RISING_EDGE;
    case GpioEdge::Falling:
      return gpiod::line_request::EVENT_FALLING_EDGE;
    case GpioEdge::Both:
      return gpiod::line_request::EVENT_BOTH_EDGES;
    case GpioEdge::None:
      break;
  }
  return gpiod::line_request::DIRECTION_INPUT;
}

}  // namespace

GpioPin::GpioPin(int gpio, GpioDirection direction, GpioEdge edge) : gpio_(gpio) {
  if (direction != GpioDirection::Input || edge == GpioEdge::None) {
    throw OperationFailedException("GPIO pin %d: an interrupt pin is an input with edge events",
                                   gpio_);
  }
  try {
    chip_.open(kChipName, gpiod::chip::OPEN_BY_NAME);
    line_ = chip_.get_line(static_cast<unsigned>(gpio_));
    gpiod::line_request request;
    request.consumer = ConsumerLabel();
    request.request_type = RequestType(edge);
    line_.request(request);
    watched_ = gpiod::line_bulk({line_});
  } catch (const std::exception& e) {
    throw OperationFailedException("Cannot open GPIO pin %d for interrupts: %s", gpio_, e.what());
  }
}

GpioPin::~GpioPin() {
  ThreadStop();
  if (line_ && line_.is_requested()) {
    line_.release();
  }
}

void GpioPin::InterruptStart() {
  try {
    ThreadStart();
  } catch (const ThreadException& e) {
    throw OperationFailedException("Cannot start listening on GPIO pin %d: %s", gpio_,
                                   e.Message().c_str());
  }
}

void GpioPin::ThreadFunc() {
  try {
    Thread::ThreadFunc();
  } catch (...) {
    // Give the line back before the failure is reported: the report's slots may replace this
    // pin by a new one on the same line.
    try {
      line_.release();
    } catch (const std::exception&) {
      // Released with the object at the latest.
    }
    throw;
  }
}

void GpioPin::ThreadLoop() {
  try {
    // A wait that times out allocates nothing; the set of lines with an event is empty then.
    if (watched_.event_wait(kEdgeWait).empty()) {
      return;
    }
  } catch (const std::system_error& e) {
    // A stop signal taken on this thread cut the wait short: nothing failed, wait again.
    if (e.code().value() == EINTR) {
      return;
    }
    throw;
  }
  for (const gpiod::line_event& event : line_.event_read_multiple()) {
    const bool rising = event.event_type == gpiod::line_event::RISING_EDGE;
    onChange(this, rising ? GpioEdge::Rising : GpioEdge::Falling, rising);
  }
}

}  // namespace qn::mcp23017
