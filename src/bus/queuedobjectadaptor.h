// An object adaptor whose signals leave on the thread that emits them, in the order it emits them.
#pragma once

#include <dbus-c++/object.h>

#include "bus/cachedintrospection.h"
#include "bus/signalsender.h"

namespace qn::bus {

// Publishes an object like DBus::ObjectAdaptor, but every signal emitted through one of its
// interfaces is sent by the emitting thread itself, through libdbus (SignalSender): the message
// the interface adaptor built is the one sent, with no hand-off to another thread. The bus
// library alone would send from any thread without waking the dispatcher's loop, and take its
// locks in an order that can deadlock against the loop. Requires DBus::default_dispatcher to be a
// HidDispatcher, which finishes writes that libdbus leaves queued.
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
  // Dispatcher thread, after every emitter has stopped.
  ~QueuedObjectAdaptor() override;
  QueuedObjectAdaptor(const QueuedObjectAdaptor&) = delete;
  QueuedObjectAdaptor& operator=(const QueuedObjectAdaptor&) = delete;

 private:
  // Any thread (reached through the interface adaptors' signal emitters), one signal message per
  // call that no other thread touches.
  void _emit_signal(DBus::SignalMessage& signal) override;

  // Dispatcher thread: every message addressed to the object's path; true when it was a method
  // call (answered here, or left unanswered when no reply is expected).
  bool handle_message(const DBus::Message& message) override;
  DBus::Message Answer(const DBus::CallMessage& call);

  const SignalSender sender_;
  CachedIntrospection introspection_;  // dispatcher thread
};

}  // namespace qn::bus
