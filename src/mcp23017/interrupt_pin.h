// The GPIO line that watches the expander's interrupt output, on a worker of its own.
#pragma once

#include <boost/signals2/signal.hpp>
#include <gpiod.hpp>

#include "lines/line_types.h"
#include "thread/thread.h"

namespace qn::mcp23017 {

// One input line of gpiochip0 with edge events.
//
// Threads: construction, InterruptStart and destruction on the owner's thread (or in a slot of
// another pin's onThreadError). onChange is emitted on the worker for every edge read;
// onThreadError when the worker's wait or read fails, after the line has been given back, so
// that a replacement can request it at once. The object must outlive that emission.
class GpioPin : public Thread {
 public:
  boost::signals2::signal<void(GpioPin* sender, GpioEdge edge, bool value)> onChange;

  // Requests line `gpio` as an input with events for `edge` (Rising, Falling or Both).
  // Throws OperationFailedException when the chip or the line cannot be had.
  GpioPin(int gpio, GpioDirection direction, GpioEdge edge);
  // Stops the worker and releases the line.
  ~GpioPin() override;
  GpioPin(const GpioPin&) = delete;
  GpioPin& operator=(const GpioPin&) = delete;

  // Starts the worker; throws OperationFailedException when it cannot be created.
  void InterruptStart();

 protected:
  void ThreadFunc() override;
  // Waits at most 20 ms for edges and emits one onChange per edge; a wait that a signal cuts
  // short is no failure. Worker.
  void ThreadLoop() override;

 private:
  const int gpio_;
  gpiod::chip chip_;
  gpiod::line line_;
  // The line as a set of one, made once: the library's single-line wait builds such a set, on
  // the heap, for every wait.
  gpiod::line_bulk watched_;
};

}  // namespace qn::mcp23017
