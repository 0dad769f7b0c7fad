// The kept introspection document answers Introspect calls, and only those.
#include "bus/cachedintrospection.h"

#include <gtest/gtest.h>

#include <string>

namespace qn::bus {
namespace {

// Checks that IsIntrospect recognises a call by interface and member together. Call builds a
// message with a fixed destination and path, and the table varies the other two parts.
DBus::CallMessage Call(const char* interface, const char* member) {
  return DBus::CallMessage("x.y", "/a", interface, member);
}

TEST(CachedIntrospectionTest, TellsIntrospectCallsFromOthers) {
  struct Case {
    const char* interface;
    const char* member;
    bool introspect;
  };
  // "Introspected" would pass a prefix comparison, and the Peer row would pass a check of the
  // member name alone.
  const Case cases[] = {
      {"org.freedesktop.DBus.Introspectable", "Introspect", true},
      {"org.freedesktop.DBus.Introspectable", "Introspected", false},
      {"org.freedesktop.DBus.Peer", "Introspect", false},
      {"vorn.zorvik.Quorrin.Hid", "SetColor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interface) + "." + c.member);
    EXPECT_EQ(CachedIntrospection::IsIntrospect(Call(c.interface, c.member)), c.introspect);
  }
}

}  // namespace
}  // namespace qn::bus
