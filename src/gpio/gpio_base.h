// Common base of the GPIO line objects: chip handle, direction, change signal, line requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include <boost/signals2/signal.hpp>
#include <gpiod.hpp>

#include "lines/line_types.h"
#include "thread/thread.h"

// Threads: construction, PinMode, Listen and destruction come from the thread that owns the
// object; onChange is emitted on the object's worker thread (started by Listen). Connecting
// and disconnecting slots is safe from any thread (the signal's own mutex). No lock of its own.
class GpioBase : protected Thread {
 public:
  // Emitted on the worker thread for every edge event read: the line's offset, Rising with
  // level true or Falling with level false (the logical level of the request).
  boost::signals2::signal<void(uint8_t gpio, GpioEdge edge, bool level)> onChange;

  // Emitted once on the worker thread when the watched lines failed and could not be watched
  // again for about 30 s (the text names them, and the last error); the watcher has given up
  // and only idles until it is stopped. Until then a failed wait or read is retried: the lines
  // are requested again with a back-off, and edges are reported again as soon as they answer.
  boost::signals2::signal<void(const std::string& what)> onWatchLost;

  // Opens "gpiochip0" by name; the library's exception leaves the constructor on failure.
  GpioBase();
  GpioBase(const GpioBase&) = delete;
  GpioBase& operator=(const GpioBase&) = delete;
  ~GpioBase() override;

  // Requests the lines as inputs with edge events and starts the worker.
  virtual void Listen(GpioEdge edge, GpioPullup pu, bool active_low) = 0;

  void PinMode(GpioDirection dir, GpioOutput op, bool active_low);
  void PinMode(GpioDirection dir, GpioPullup pu, bool active_low);
  void PinMode(GpioDirection dir, bool active_low);
  void Listen(GpioEdge edge, bool active_low);

  // False only when the worker that Listen started has ended (a slot of onChange threw); true
  // while it runs, also while it requests failed lines again, and when nothing listens. Any
  // thread.
  bool WatcherAlive() { return !listening_.load() || ThreadRunning(); }

 protected:
  // Requests the lines with a direction; reached through the public overloads.
  virtual void PinMode(GpioDirection dir, GpioPullup pu, GpioOutput op, bool active_low) = 0;

  // Whether a failed wait or read was only interrupted by a signal (the stop signals reach any
  // thread): not a fault; the next iteration waits again.
  static bool Interrupted(const std::exception& e);

  // The request for a direction, edge selection, drive mode and active-low flag, labelled
  // with this process's command name. `pu` sets nothing.
  gpiod::line_request init_linerq(GpioDirection dir, GpioEdge edge, GpioPullup pu, GpioOutput op,
                                  bool active_low);

  gpiod::chip gpioChip;
  // Direction of the last PinMode whose request succeeded; Input until then.
  GpioDirection dir;

  // The request of the last Listen, for requesting the lines again. Owner thread before the
  // worker starts; worker thread afterwards.
  struct ListenRequest {
    GpioEdge edge = GpioEdge::None;
    GpioPullup pu = GpioPullup::None;
    bool activeLow = false;
  };
  ListenRequest listenRequest;
  // Set by Listen once it has started the worker.
  std::atomic<bool> listening_{false};
};
