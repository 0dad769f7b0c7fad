// An object adaptor whose signals are sent by the dispatcher thread, whichever thread emits them.
#include "bus/queuedobjectadaptor.h"

#include <memory>
#include <stdexcept>

#include "bus/hiddispatcher.h"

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
    : DBus::ObjectAdaptor(connection, path), dispatcher_(DefaultHidDispatcher()) {}

QueuedObjectAdaptor::~QueuedObjectAdaptor() {
  dispatcher_.RunPending();
}

void QueuedObjectAdaptor::_emit_signal(DBus::SignalMessage& signal) {
  signal.path(path().c_str());
  // The library's message handles count their references without atomics, so the queue gets a
  // message of its own that no other thread ever touches.
  auto message = std::make_shared<DBus::Message>(signal.copy());
  dispatcher_.Post([this, message = std::move(message)] { conn().send(*message); });
}

}  // namespace qn::bus
