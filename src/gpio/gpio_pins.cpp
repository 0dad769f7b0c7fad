// A group of GPIO lines of gpiochip0 requested, read, written and watched as one bulk.
#include "gpio/gpio_pins.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "gpio/gpio_pwm_generator.h"
#include "log/log.h"

namespace {
// Handles several lines through one library bulk, so that one request, read or write covers the
// group. PinMode also registers the lines with the shared PWM generator or removes them from it.
// Listen stores its request and starts the worker, whose loop waits for edges, emits onChange and,
// after a failure, releases the bulk and lets the recovery object time the next request. The bulk
// is used by both threads without a lock, so the mode must not change while the worker runs.
constexpr std::chrono::nanoseconds kEdgeWait(20000000);
constexpr std::chrono::milliseconds kRetrySlice(20);

std::vector<unsigned int> Offsets(const std::vector<uint8_t>& gpios) {
  return std::vector<unsigned int>(gpios.begin(), gpios.end());
}
}  // namespace

GpioPins::GpioPins(std::vector<uint8_t> gpios)
    : lines(gpioChip.get_lines(Offsets(gpios))), recovery(gpios) {}

GpioPins::~GpioPins() {
  // The worker uses the lines and the recovery object, so it must have ended before either goes
  // away.
  ThreadStop();
  if (dir == GpioDirection::PwmOutput) {
    UnregisterAll();
  }
  // The library throws for a bulk of no lines, and a destructor must not.
  if (!lines.empty()) {
    lines.release();
  }
}

void GpioPins::PinMode(GpioDirection dir, GpioPullup pu, GpioOutput op, bool active_low) {
  // The lines are given back before the new request, since a line that is still held cannot be
  // requested again. If the request throws, the group is left released and dir keeps its former
  // value.
  lines.release();
  lines.request(init_linerq(dir, GpioEdge::None, pu, op, active_low), std::vector<int>());
  this->dir = dir;
  if (dir == GpioDirection::PwmOutput) {
    std::clog << kLogDebug << "** PWM Output" << std::endl;
    // Lines that already have a PWM pin keep it and its width, because RegisterPin refuses a
    // second one; new pins start at width 0.
    RegisterAll();
  } else {
    UnregisterAll();
  }
}

void GpioPins::Listen(GpioEdge edge, GpioPullup pu, bool active_low) {
  // Stored before the worker starts, because the worker reads it when it requests the lines again.
  listenRequest = ListenRequest{edge, pu, active_low};
  RequestEvents();
  ThreadStart();
  // Set last: if it were set before ThreadStart, WatcherAlive could report a dead watcher that had
  // merely not started. It also stays false when the request throws.
  listening_.store(true);
}

void GpioPins::RequestEvents() {
  lines.release();
  lines.request(init_linerq(GpioDirection::Input, listenRequest.edge, listenRequest.pu,
                            GpioOutput::Both, listenRequest.activeLow),
                std::vector<int>());
}

void GpioPins::DigitalWrite(std::vector<bool> values) {
  std::vector<int> levels;
  levels.reserve(values.size());
  for (bool v : values) {
    levels.push_back(v ? 1 : 0);
  }
  lines.set_values(levels);
}

std::vector<bool> GpioPins::DigitalRead() {
  std::vector<bool> values;
  for (int v : lines.get_values()) {
    values.push_back(v != 0);
  }
  return values;
}

void GpioPins::PwmWrite(std::vector<uint32_t> widths) {
  DmaPwmGenerator& generator = DmaPwmGenerator::Instance();
  const unsigned int n = lines.size();
  for (unsigned int i = 0; i < widths.size() && i < n; ++i) {
    generator.SetWidth(static_cast<uint8_t>(lines[i].offset()), widths[i]);
  }
}

void GpioPins::ThreadLoop() {
  if (recovery.GaveUp() || recovery.Failing()) {
    // When no retry is due, RetryDue has itself slept for up to 20 ms, so returning here does not
    // make the loop spin. After giving up it is never due.
    if (!recovery.RetryDue(kRetrySlice))
      return;
    try {
      // Success alone does not end the failing state; the pass goes on to the wait below, and only
      // an answer from there does.
      RequestEvents();
    } catch (const std::exception& e) {
      if (recovery.Failed(e.what()))
        onWatchLost(recovery.LinesText() + ": " + e.what());
      return;
    }
  }
  gpiod::line_bulk pending;
  try {
    pending = lines.event_wait(kEdgeWait);
  } catch (const std::exception& e) {
    LinesFailed(e);
    return;
  }
  if (pending.empty()) {
    // A timeout is an answer too: the lines could be waited on, so quiet lines also end a failing
    // stretch.
    recovery.Answered();
    return;
  }
  for (const gpiod::line& l : pending) {
    gpiod::line_event event;
    try {
      event = l.event_read();
    } catch (const std::exception& e) {
      LinesFailed(e);
      // The bulk may have been released by now, so the remaining pending lines are not read.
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
}

void GpioPins::LinesFailed(const std::exception& e) {
  if (Interrupted(e))
    return;
  const std::string what = e.what();
  // The request's descriptors may be broken for good: they are given back and made anew.
  lines.release();
  if (recovery.Failed(what))
    onWatchLost(recovery.LinesText() + ": " + what);
}

void GpioPins::RegisterAll() {
  DmaPwmGenerator& generator = DmaPwmGenerator::Instance();
  for (const gpiod::line& l : lines) {
    generator.RegisterPin(static_cast<uint8_t>(l.offset()), 0);
  }
}

void GpioPins::UnregisterAll() {
  DmaPwmGenerator& generator = DmaPwmGenerator::Instance();
  for (const gpiod::line& l : lines) {
    generator.UnregisterPin(static_cast<int>(l.offset()));
  }
}
