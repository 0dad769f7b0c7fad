// The introspection document of an object, built by the bus library once and then replayed.
#include "bus/cachedintrospection.h"

#include <dbus/dbus.h>

#include <cstring>

namespace qn::bus {

namespace {

// Recognises Introspect calls and answers them from a stored string once a first reply has
// supplied it. Until then each call goes to build, whose reply is passed on unchanged after its
// string has been copied out.
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";

bool Equal(const char* a, const char* b) {
  // A message may carry no interface, which reads as null, and strcmp must not be given that.
  return a != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

bool CachedIntrospection::IsIntrospect(const DBus::CallMessage& call) {
  return Equal(call.interface(), kIntrospectable) && Equal(call.member(), "Introspect");
}

DBus::Message CachedIntrospection::Answer(const DBus::CallMessage& call,
                                          const std::function<DBus::Message()>& build) {
  if (!document_) {
    DBus::Message reply = build();
    if (reply.type() == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      DBus::MessageIter reader = reply.reader();
      if (reader.type() == DBUS_TYPE_STRING)
        document_ = reader.get_string();
    }
    return reply;
  }
  DBus::ReturnMessage reply(call);
  DBus::MessageIter writer = reply.writer();
  writer.append_string(document_->c_str());
  return reply;
}

}  // namespace qn::bus
