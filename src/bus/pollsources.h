// The watch and timeout objects that the bus library registers with HidDispatcher.
#pragma once

#include <dbus-c++/dispatcher.h>

#include <chrono>

namespace qn::bus {

// All operations run on the dispatcher thread (libdbus calls toggle() from inside the
// connection calls that the dispatcher thread makes).
class PollWatch : public DBus::Watch {
 public:
  explicit PollWatch(DBus::Watch::Internal* internal) : DBus::Watch(internal) {}
  PollWatch(const PollWatch&) = delete;
  PollWatch& operator=(const PollWatch&) = delete;

  void toggle() override {}
};

class PollTimeout : public DBus::Timeout {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PollTimeout(DBus::Timeout::Internal* internal);
  PollTimeout(const PollTimeout&) = delete;
  PollTimeout& operator=(const PollTimeout&) = delete;

  // Restarts the interval; libdbus toggles a timeout whenever it changes it.
  void toggle() override;

  // Restarts the interval after the timeout has been handled.
  void Rearm();

  Clock::time_point Deadline() const { return deadline_; }

 private:
  Clock::time_point deadline_;
};

}  // namespace qn::bus
