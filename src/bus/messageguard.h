// A filter on the bus connection that answers or drops the messages the bus library cannot handle.
#pragma once

#include <dbus-c++/connection.h>

namespace qn::bus {

// Installed on the connection before any object is published; it sees every incoming message
// before the library's object dispatch does.
class MessageGuard {
 public:
  // Dispatcher thread.
  explicit MessageGuard(DBus::Connection& connection);
  ~MessageGuard();
  MessageGuard(const MessageGuard&) = delete;
  MessageGuard& operator=(const MessageGuard&) = delete;

 private:
  // Dispatcher thread: true when the message has been answered or dropped here.
  bool Filter(const DBus::Message& message);

  DBus::Connection& connection_;
  DBus::MessageSlot slot_;
};

}  // namespace qn::bus
