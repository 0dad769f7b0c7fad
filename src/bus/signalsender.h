// Sends signals from the thread that emits them, straight through libdbus.
#pragma once

#include <dbus-c++/connection.h>
#include <dbus/dbus.h>

namespace qn::bus {

class HidDispatcher;

// The libdbus connection behind a bus library connection, used for sending only. libdbus takes
// the connection's own lock around each send (its threads are initialised before any connection
// is opened, see HidDispatcher), so any thread may send, and the messages one thread sends
// leave in the order it sent them. The socket takes most messages at once; when libdbus must
// leave part of the output queued, the sender wakes the dispatcher's loop, which polls for
// writing and finishes it.
class SignalSender {
 public:
  // Dispatcher thread, before any other thread sends. Throws std::logic_error when the libdbus
  // connection cannot be read from `connection`.
  SignalSender(DBus::Connection& connection, HidDispatcher& dispatcher);
  SignalSender(const SignalSender&) = delete;
  SignalSender& operator=(const SignalSender&) = delete;

  // Any thread: queues `message` on the connection and writes what the socket takes now; wakes
  // the dispatcher's loop when some of it is left queued. False when libdbus had no memory to
  // queue it.
  bool Send(DBusMessage* message) const;

 private:
  DBusConnection* connection_;
  HidDispatcher& dispatcher_;
};

// Any thread that owns the connection object: the libdbus connection behind it.
DBusConnection* RawConnection(const DBus::Connection& connection);

}  // namespace qn::bus
