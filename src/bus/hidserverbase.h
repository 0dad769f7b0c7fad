// What the servers of both builds share: the bus object at the service's path, the press timer
// and its subscriptions, and the pulse worker's wake-up and stop.
#pragma once

#include <dbus-c++/connection.h>
#include <dbus-c++/introspection.h>

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <iostream>

#include "bus/busnames.h"
#include "bus/queuedobjectadaptor.h"
#include "buttontimer/buttontimer.h"
#include "log/log.h"
#include "thread/mutex.h"
#include "thread/thread.h"

namespace qn::bus {

// `Adaptor` is the build's generated interface adaptor, `Key` its button identifier. The
// server itself (`Server`, derived from this) offers onShortPress, onLongPress and
// onValidatePress for the press timer, and runs the pulse in ThreadLoop on this Thread.
//
// Threads: construction, destruction and StopPulse on the main thread (the dispatcher). The
// press timer calls the server's slots on its worker or on the thread that registered the
// release (see ButtonTimer).
template <class Adaptor, class Key>
class HidServerBase : public Adaptor,
                      public DBus::IntrospectableAdaptor,
                      public QueuedObjectAdaptor,
                      public Thread {
 public:
  HidServerBase(const HidServerBase&) = delete;
  HidServerBase& operator=(const HidServerBase&) = delete;

 protected:
  // Publishes the object at the service's path, makes the press timer (presses shorter than
  // `shortPressMinMs` are bounces, held `longPressMs` a long press) with the server's slots
  // subscribed, then logs "Quorrin HID Server <version> starting...". Throws what the timer or
  // the bus library throw.
  template <class Server>
  HidServerBase(DBus::Connection& connection, Server* server, uint32_t shortPressMinMs,
                uint32_t longPressMs, const char* version)
      : QueuedObjectAdaptor(connection, kObjectPath) {
    btnTimer = new ButtonTimer<Key>(shortPressMinMs, longPressMs);
    onShortPressConnection =
        btnTimer->onShortPress.connect([server](Key key) { server->onShortPress(key); });
    onLongPressConnection =
        btnTimer->onLongPress.connect([server](Key key) { server->onLongPress(key); });
    onValidatePressConnection = btnTimer->onValidatePress.connect(
        [server](Key key) { return server->onValidatePress(key); });

    std::clog << kLogInfo << "Quorrin HID Server " << version << " starting..." << std::endl;
  }
  ~HidServerBase() override = default;

  // Unsubscribes the server's slots, then deletes the press timer (its worker ends). Call only
  // once nothing that registers presses runs any more.
  void StopButtonTimer() {
    onShortPressConnection.disconnect();
    onLongPressConnection.disconnect();
    onValidatePressConnection.disconnect();
    delete btnTimer;
    btnTimer = nullptr;
  }

  // Ends a running pulse: the worker, woken from its wait, sees pulseHalt and no longer touches
  // the LED; returns once it has been joined, the flags cleared for the next pulse.
  void StopPulse() QN_EXCLUDES(pulseMutex) {
    {
      MutexLocker lock(pulseMutex);
      pulseHalt = true;
    }
    pulseWake.notify_all();
    Thread::ThreadStop();
    MutexLocker lock(pulseMutex);
    pulseHalt = false;
    pulseRestart = false;
  }

  ButtonTimer<Key>* btnTimer = nullptr;
  boost::signals2::connection onShortPressConnection;
  boost::signals2::connection onLongPressConnection;
  boost::signals2::connection onValidatePressConnection;

  // The pulse worker's wait: cut short by a new pulse (pulseRestart: start over from its step
  // 0 now) and by StopPulse (pulseHalt, never consumed by the worker).
  Mutex pulseMutex;
  ConditionVariable pulseWake;
  bool pulseRestart QN_GUARDED_BY(pulseMutex) = false;
  bool pulseHalt QN_GUARDED_BY(pulseMutex) = false;
};

}  // namespace qn::bus
