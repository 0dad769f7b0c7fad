// What the bus library does not tell about a message: whether its sender waits for a reply.
#include "bus/messageflags.h"

namespace qn::bus {

namespace {

// The library keeps its libdbus message in a protected member of DBus::Message; a pointer to
// that member, taken through a derived class, reads it from any message. Its private part holds
// the libdbus message as its one member (checked by the bus unit tests).
struct MessageAccess : DBus::Message {
  static DBus::Message::Private* Of(const DBus::Message& message) {
    return (message.*(&MessageAccess::_pvt)).get();
  }
};

}  // namespace

DBusMessage* RawMessage(const DBus::Message& message) {
  DBus::Message::Private* internal = MessageAccess::Of(message);
  return internal == nullptr ? nullptr : *reinterpret_cast<DBusMessage**>(internal);
}

bool ReplyExpected(const DBus::Message& message) {
  DBusMessage* raw = RawMessage(message);
  return raw == nullptr || !dbus_message_get_no_reply(raw);
}

}  // namespace qn::bus
