// The introspection document of an object, built by the bus library once and then replayed.
#pragma once

#include <dbus-c++/message.h>

#include <functional>
#include <optional>
#include <string>

namespace qn::bus {

// The library builds the document anew for every Introspect call, from the interfaces'
// descriptions, which never change once the object is published: so the first reply's
// document is kept and every later call gets the same bytes at the cost of one reply.
// Dispatcher thread only.
class CachedIntrospection {
 public:
  // True for a call of org.freedesktop.DBus.Introspectable.Introspect.
  static bool IsIntrospect(const DBus::CallMessage& call);

  // The reply to an Introspect call. Until a document is kept, build() answers it (the
  // library's IntrospectableAdaptor) and its document is kept; a reply that is not a
  // document (an error) is returned and nothing kept.
  DBus::Message Answer(const DBus::CallMessage& call, const std::function<DBus::Message()>& build);

 private:
  std::optional<std::string> document_;
};

}  // namespace qn::bus
