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
  // The library's message handles count their references without atomics, and its copy()
  // leaks one, so the queue gets a message of its own, built here, that this thread never
  // touches again.
  auto message =
      std::make_shared<DBus::SignalMessage>(path().c_str(), signal.interface(), signal.member());
  DBus::MessageIter from = signal.reader();
  DBus::MessageIter to = message->writer();
  from.copy_data(to);
  dispatcher_.Post([this, message = std::move(message)] { conn().send(*message); });
}

}  // namespace qn::bus
