// An object adaptor whose signals are sent by the dispatcher thread, whichever thread emits them.
#pragma once

#include <dbus-c++/object.h>

#include "bus/cachedintrospection.h"

namespace qn::bus {

class HidDispatcher;

// Publishes an object like DBus::ObjectAdaptor, but every signal emitted through one of its
// interfaces is copied and handed to the HidDispatcher, which sends it on its own thread in the
// order of emission. Requires DBus::default_dispatcher to be a HidDispatcher.
//
// It answers every method call on its path itself: a call of an interface, member or signature
// that the object does not offer gets an error that names what was called and what the object
// offers (from the interfaces' introspection data); Introspect gets the document the library
// built for the first such call (CachedIntrospection); a call flagged NO_REPLY_EXPECTED gets no
// reply at all, whatever its outcome.
class QueuedObjectAdaptor : public DBus::ObjectAdaptor {
 public:
  // Dispatcher thread. Throws std::logic_error when the default dispatcher is not a HidDispatcher.
  QueuedObjectAdaptor(DBus::Connection& connection, const DBus::Path& path);
  // Dispatcher thread, after every emitter has stopped: sends what is still queued.
  ~QueuedObjectAdaptor() override;
  QueuedObjectAdaptor(const QueuedObjectAdaptor&) = delete;
  QueuedObjectAdaptor& operator=(const QueuedObjectAdaptor&) = delete;

 private:
  // Any thread (reached through the interface adaptors' signal emitters).
  void _emit_signal(DBus::SignalMessage& signal) override;

  // Dispatcher thread: every message addressed to the object's path; true when it was a method
  // call (answered here, or left unanswered when no reply is expected).
  bool handle_message(const DBus::Message& message) override;
  DBus::Message Answer(const DBus::CallMessage& call);

  HidDispatcher& dispatcher_;
  CachedIntrospection introspection_;  // dispatcher thread
};

}  // namespace qn::bus
