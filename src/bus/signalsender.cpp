// Sends signals from the thread that emits them, straight through libdbus.
#include "bus/signalsender.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "bus/hiddispatcher.h"

namespace qn::bus {

namespace {

// The bus library keeps its libdbus connection in a private member of DBus::Connection and
// offers no accessor. An explicit instantiation may name a private member; the template below
// hands out a pointer to that member. Its private part holds the libdbus connection as its first
// member; the constructor of SignalSender checks the result against the connection's unique name.
using PrivatePart = DBus::RefPtrI<DBus::Connection::Private> DBus::Connection::*;

PrivatePart ConnectionPrivatePart();

template <PrivatePart member>
struct PrivatePartOf {
  friend PrivatePart ConnectionPrivatePart() { return member; }
};
template struct PrivatePartOf<&DBus::Connection::_pvt>;

}  // namespace

DBusConnection* RawConnection(const DBus::Connection& connection) {
  DBus::Connection::Private* internal = (connection.*ConnectionPrivatePart()).get();
  return internal == nullptr ? nullptr : *reinterpret_cast<DBusConnection**>(internal);
}

SignalSender::SignalSender(DBus::Connection& connection, HidDispatcher& dispatcher)
    : connection_(RawConnection(connection)), dispatcher_(dispatcher) {
  const char* expected = connection.unique_name();
  const char* actual = connection_ == nullptr ? nullptr : dbus_bus_get_unique_name(connection_);
  if (expected == nullptr || actual == nullptr || std::strcmp(expected, actual) != 0) {
    throw std::logic_error("cannot reach the libdbus connection of the bus connection");
  }
}

bool SignalSender::Send(DBusMessage* message) const {
  if (!dbus_connection_send(connection_, message, nullptr))
    return false;
  // libdbus has written what the socket took. Output left queued (a full socket, or another
  // thread in the middle of a write) is finished by the dispatcher's loop once it polls for
  // writing. libdbus's own wake-up hook is no help here: it fires on every send, also when all
  // was written, which would cost the loop a wake-up per message.
  if (dbus_connection_has_messages_to_send(connection_))
    dispatcher_.Wake();
  return true;
}

}  // namespace qn::bus
