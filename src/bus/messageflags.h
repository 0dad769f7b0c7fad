// What the bus library does not tell about a message: whether its sender waits for a reply.
#pragma once

#include <dbus-c++/message.h>
#include <dbus/dbus.h>

namespace qn::bus {

// Any thread that owns the message: the libdbus message behind a bus library message.
DBusMessage* RawMessage(const DBus::Message& message);

// Dispatcher thread: false when the caller flagged the call NO_REPLY_EXPECTED; a reply to such
// a call is refused by the bus and logged there, so none is sent.
bool ReplyExpected(const DBus::Message& message);

}  // namespace qn::bus
