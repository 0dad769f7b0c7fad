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

void WakeDispatcher(void* dispatcher) {
  static_cast<HidDispatcher*>(dispatcher)->Wake();
}

}  // namespace

DBusConnection* RawConnection(const DBus::Connection& connection) {
  DBus::Connection::Private* internal = (connection.*ConnectionPrivatePart()).get();
  return internal == nullptr ? nullptr : *reinterpret_cast<DBusConnection**>(internal);
}

SignalSender::SignalSender(DBus::Connection& connection, HidDispatcher& dispatcher)
    : connection_(RawConnection(connection)) {
  const char* expected = connection.unique_name();
  const char* actual = connection_ == nullptr ? nullptr : dbus_bus_get_unique_name(connection_);
  if (expected == nullptr || actual == nullptr || std::strcmp(expected, actual) != 0) {
    throw std::logic_error("cannot reach the libdbus connection of the bus connection");
  }
  // libdbus calls this, under the connection's lock, when a send left output queued.
  dbus_connection_set_wakeup_main_function(connection_, WakeDispatcher, &dispatcher, nullptr);
}

SignalSender::~SignalSender() {
  dbus_connection_set_wakeup_main_function(connection_, nullptr, nullptr, nullptr);
}

bool SignalSender::Send(DBusMessage* message) const {
  return dbus_connection_send(connection_, message, nullptr) != 0;
}

}  // namespace qn::bus
