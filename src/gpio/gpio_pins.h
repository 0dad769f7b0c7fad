// A group of GPIO lines of gpiochip0 requested, read, written and watched as one bulk.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <gpiod.hpp>

#include "gpio/gpio_base.h"
#include "gpio/line_recovery.h"

// Position i of every vector taken or returned stands for the line at position i of the
// group. Threads: construction, PinMode, Listen and destruction on the owner thread, never
// while the worker runs other than the destructor (which stops it first). DigitalRead,
// DigitalWrite and PwmWrite from one thread of the owner's at a time, not during PinMode.
// ThreadLoop and the onChange slots run on the worker. No lock. The library's exceptions
// (a line missing or held elsewhere, lines not requested suitably) pass through unchanged.
class GpioPins : public GpioBase {
 public:
  // Takes the lines with these offsets, in this order, from this object's chip.
  explicit GpioPins(std::vector<uint8_t> gpios);
  // Stops the worker, unregisters PWM lines from the generator and releases the lines.
  ~GpioPins() override;

  using GpioBase::Listen;
  using GpioBase::PinMode;

  // Requests every line as an input with edge events and starts the worker.
  void Listen(GpioEdge edge, GpioPullup pu, bool active_low) override;
  // One value per line, written with one library call.
  virtual void DigitalWrite(std::vector<bool> values);
  // The logical level of every line, read with one library call.
  virtual std::vector<bool> DigitalRead();
  // Width i goes to the generator for line i; widths beyond the group are dropped, lines
  // beyond the widths keep theirs.
  virtual void PwmWrite(std::vector<uint32_t> widths);

 protected:
  // One wait of at most 20 ms and one event per line that has one; after a failed wait or read,
  // the lines are requested again with a back-off (LineRecovery).
  void ThreadLoop() override;
  // Requests every line with one direction and keeps the generator in step.
  void PinMode(GpioDirection dir, GpioPullup pu, GpioOutput op, bool active_low) override;

  gpiod::line_bulk lines;

 private:
  void RegisterAll();
  void UnregisterAll();
  // Releases the bulk and requests it with listenRequest.
  void RequestEvents();
  // A wait or read failed: releases the bulk and counts the failure (an interruption by a
  // signal is none).
  void LinesFailed(const std::exception& e);

  LineRecovery recovery;  // worker thread
};
