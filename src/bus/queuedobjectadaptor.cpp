// An object adaptor whose signals leave on the thread that emits them, in the order it emits them.
#include "bus/queuedobjectadaptor.h"

#include <dbus/dbus.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "bus/buserrors.h"
#include "bus/cachedintrospection.h"
#include "bus/callcheck.h"
#include "bus/hiddispatcher.h"
#include "bus/messageflags.h"
#include "bus/signalsender.h"

namespace qn::bus {

namespace {

HidDispatcher& DefaultHidDispatcher() {
  auto* dispatcher = dynamic_cast<HidDispatcher*>(DBus::default_dispatcher);
  if (dispatcher == nullptr) {
    throw std::logic_error("the default bus dispatcher must be a HidDispatcher");
  }
  return *dispatcher;
}

}  // namespace

QueuedObjectAdaptor::QueuedObjectAdaptor(DBus::Connection& connection, const DBus::Path& path)
    : DBus::ObjectAdaptor(connection, path), sender_(connection, DefaultHidDispatcher()) {}

QueuedObjectAdaptor::~QueuedObjectAdaptor() = default;

void QueuedObjectAdaptor::_emit_signal(DBus::SignalMessage& signal) {
  // The interface adaptor has set the interface; the path is the object's, as the bus library's
  // own emitter sets it. The library's handle of the message stays on this thread; libdbus
  // counts its own references atomically and drops its one when the message is written. Like
  // the library's emitter, a send that libdbus has no memory for is dropped.
  DBusMessage* message = RawMessage(signal);
  if (dbus_message_set_path(message, path().c_str()))
    sender_.Send(message);
}

bool QueuedObjectAdaptor::handle_message(const DBus::Message& message) {
  if (message.type() != DBUS_MESSAGE_TYPE_METHOD_CALL)
    return false;
  DBus::CallMessage call;
  static_cast<DBus::Message&>(call) = message;
  DBus::Message reply = Answer(call);
  if (ReplyExpected(call))
    conn().send(reply);
  return true;
}

DBus::Message QueuedObjectAdaptor::Answer(const DBus::CallMessage& call) {
  // The message guard lets no call without an interface reach an object.
  const char* interfaceName = call.interface();
  DBus::InterfaceAdaptor* adaptor =
      interfaceName == nullptr ? nullptr : find_interface(interfaceName);
  if (adaptor == nullptr) {
    std::string offered;
    for (const auto& entry : _interfaces)
      offered += (offered.empty() ? "" : ", ") + entry.first;
    const CallRefusal refusal = UnknownInterface(interfaceName, path(), offered);
    return DBus::ErrorMessage(call, refusal.errorName, ToValidUtf8(refusal.text).c_str());
  }
  if (const DBus::IntrospectedInterface* description = adaptor->introspect()) {
    if (auto refusal = CheckCall(*description, call.member(), call.signature()))
      return DBus::ErrorMessage(call, refusal->errorName, ToValidUtf8(refusal->text).c_str());
  }
  try {
    if (CachedIntrospection::IsIntrospect(call))
      return introspection_.Answer(call, [&] { return adaptor->dispatch_method(call); });
    return adaptor->dispatch_method(call);
  } catch (const DBus::Error& e) {
    return DBus::ErrorMessage(call, e.name(), e.message());
  } catch (const std::exception& e) {
    const std::string text = std::string(call.member()) + " failed: " + e.what();
    return DBus::ErrorMessage(call, kErrorFailed, ToValidUtf8(text).c_str());
  }
}

}  // namespace qn::bus
