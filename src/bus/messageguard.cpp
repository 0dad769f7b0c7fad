// A filter on the bus connection that answers or drops the messages the bus library cannot handle.
#include "bus/messageguard.h"

#include <dbus-c++/object.h>
#include <dbus/dbus.h>

#include "bus/messageflags.h"

namespace qn::bus {

namespace {

// The library reads these fields into std::string without checking for their absence.
bool LacksInterface(const DBus::Message& message) {
  DBus::CallMessage call;
  static_cast<DBus::Message&>(call) = message;
  return call.interface() == nullptr;
}

// No object to answer a call on this path: libdbus itself would answer it.
bool HasNoObject(const DBus::Message& message) {
  const char* path = dbus_message_get_path(RawMessage(message));
  return path == nullptr || DBus::ObjectAdaptor::from_path(path) == nullptr;
}

}  // namespace

MessageGuard::MessageGuard(DBus::Connection& connection) : connection_(connection) {
  slot_ = new DBus::Callback<MessageGuard, bool, const DBus::Message&>(this, &MessageGuard::Filter);
  connection_.add_filter(slot_);
}

MessageGuard::~MessageGuard() {
  connection_.remove_filter(slot_);
}

bool MessageGuard::Filter(const DBus::Message& message) {
  if (message.type() != DBUS_MESSAGE_TYPE_METHOD_CALL)
    return false;
  const bool replyExpected = ReplyExpected(message);
  if (LacksInterface(message)) {
    if (replyExpected) {
      DBus::ErrorMessage reply(message, DBUS_ERROR_UNKNOWN_METHOD,
                               "Method calls to this service must name their interface");
      connection_.send(reply);
    }
    return true;
  }
  // Objects leave such calls unanswered themselves; libdbus's answers for other paths would
  // be refused by the bus.
  return !replyExpected && HasNoObject(message);
}

}  // namespace qn::bus
