// One GPIO line of gpiochip0: input, output or PWM output, read, written and watched for edges.
#pragma once

#include <cstdint>

#include <gpiod.hpp>

#include "gpio/gpio_base.h"
#include "gpio/line_recovery.h"

// Threads: construction, PinMode, Listen and destruction on the owner thread, never while the
// worker runs other than the destructor (which stops it first). DigitalRead, DigitalWrite,
// PwmWrite and IsAvailable on the owner thread (or one thread of the owner's at a time), not
// during PinMode. ThreadLoop and the onChange slots run on the worker. No lock.
class GpioPin : public GpioBase {
 public:
  // Takes the line with offset `gpio` from this object's chip; requests nothing.
  explicit GpioPin(uint8_t gpio);
  // Stops the worker, unregisters a PWM line from the generator and releases the line.
  ~GpioPin() override;

  using GpioBase::Listen;
  using GpioBase::PinMode;

  // Requests the line as an input with edge events and starts the worker; does nothing when
  // another user holds the line.
  void Listen(GpioEdge edge, GpioPullup pu, bool active_low) override;
  // Sets the line when this object holds it as an output; otherwise does nothing.
  virtual void DigitalWrite(bool value);
  // The logical level when this object holds the line; otherwise false.
  virtual bool DigitalRead();
  // Hands `width` steps to the generator when the line is in PwmOutput mode.
  virtual void PwmWrite(uint32_t width);
  // False only when another user (the kernel or another process) holds the line.
  virtual bool IsAvailable();

 protected:
  // One wait of at most 20 ms and one event; after a failed wait or read, the line is requested
  // again with a back-off (LineRecovery).
  void ThreadLoop() override;
  // Requests the line with a direction and keeps the generator in step; does nothing when
  // another user holds the line.
  void PinMode(GpioDirection dir, GpioPullup pu, GpioOutput op, bool active_low) override;

  gpiod::line line;

 private:
  // Releases the line and requests it with listenRequest.
  void RequestEvents();

  LineRecovery recovery;  // worker thread
  // The line as a set of one, made anew by RequestEvents: the library's single-line wait builds
  // such a set, on the heap, for every wait.
  gpiod::line_bulk watched;  // worker thread, and Listen before the worker starts
};
