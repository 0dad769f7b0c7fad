// Refusals worded from an adaptor's introspection data, and the no-reply flag of a message.
#include "bus/callcheck.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bus/messageflags.h"
#include "expanderadaptorstub.h"

namespace qn::bus {
namespace {

// Checks the two things a call is judged by before it is answered: whether its member and
// signature fit the interface record, and whether its sender wants a reply. CheckCall returns
// nothing for an acceptable call, otherwise an error name and a text, and the table rows hold the
// expected pair. The record comes from the generated adaptor, so the expected texts follow the
// member order of that interface.
struct CheckCase {
  const char* member;
  const char* signature;
  const char* errorName;  // null: accepted
  const char* text;
};

TEST(CheckCall, WordsRefusalsFromTheExpanderInterfaceRecord) {
  // A signature only has to begin with the expected in arguments. That is why JackState, which
  // expects none, accepts "b", while SetColor refuses "yy" as too short and "iii" as the wrong
  // types. Member names are case-sensitive.
  const CheckCase cases[] = {
      {"SetColor", "yyy", nullptr, ""},
      {"SetColor", "yyys", nullptr, ""},  // later arguments are not read
      {"SetColor", "yy", DBUS_ERROR_INVALID_ARGS, "SetColor expects (yyy), got (yy)"},
      {"SetColor", "", DBUS_ERROR_INVALID_ARGS, "SetColor expects (yyy), got ()"},
      {"SetColor", "iii", DBUS_ERROR_INVALID_ARGS, "SetColor expects (yyy), got (iii)"},
      {"PulseColor", "yyyd", nullptr, ""},
      {"PulseColor", "yyy", DBUS_ERROR_INVALID_ARGS, "PulseColor expects (yyyd), got (yyy)"},
      {"ClearColor", "", nullptr, ""},
      // The out argument of JackState is not part of what a caller sends.
      {"JackState", "", nullptr, ""},
      {"JackState", "b", nullptr, ""},
      {"Nope", "", DBUS_ERROR_UNKNOWN_METHOD,
       "No method 'Nope' in interface vorn.zorvik.Quorrin.Hid; it has SetColor, ClearColor, "
       "PulseColor, JackState"},
      // Signals are not methods.
      {"ButtonPress", "s", DBUS_ERROR_UNKNOWN_METHOD,
       "No method 'ButtonPress' in interface vorn.zorvik.Quorrin.Hid; it has SetColor, "
       "ClearColor, PulseColor, JackState"},
      {"setcolor", "yyy", DBUS_ERROR_UNKNOWN_METHOD,
       "No method 'setcolor' in interface vorn.zorvik.Quorrin.Hid; it has SetColor, ClearColor, "
       "PulseColor, JackState"},
  };
  ExpanderAdaptorStub adaptor;
  const DBus::IntrospectedInterface* record = adaptor.introspect();
  ASSERT_NE(record, nullptr);
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.member) + "(" + c.signature + ")");
    const std::optional<CallRefusal> refusal = CheckCall(*record, c.member, c.signature);
    if (c.errorName == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so an empty refusal is not
      // dereferenced here.
      EXPECT_FALSE(refusal.has_value()) << refusal->text;
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_STREQ(refusal->errorName, c.errorName);
    EXPECT_EQ(refusal->text, c.text);
  }
}

TEST(CheckCall, AnInterfaceWithoutMethodsSaysSo) {
  // A table holding just its closing entry is an empty one; it serves as both the method and the
  // signal table.
  const DBus::IntrospectedMethod none[] = {{nullptr, nullptr}};
  const DBus::IntrospectedInterface record = {"org.example.Empty", none, none, nullptr};
  const std::optional<CallRefusal> refusal = CheckCall(record, "Any", "");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, "No method 'Any' in interface org.example.Empty; it has no methods");
}

TEST(MessageFlags, ReadsTheLibdbusMessageBehindALibraryMessage) {
  DBus::CallMessage call("org.example.Peer", "/org/example", "org.example.Iface", "Member");
  DBusMessage* raw = RawMessage(call);
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(dbus_message_get_member(raw), "Member");
  EXPECT_STREQ(dbus_message_get_path(raw), "/org/example");
  EXPECT_TRUE(ReplyExpected(call));
  // The flag is set through the raw libdbus pointer and read back through the library's message,
  // which shows that both refer to one underlying message and not to a copy.
  dbus_message_set_no_reply(raw, TRUE);
  EXPECT_FALSE(ReplyExpected(call));
  // A copy of the handle sees the same message.
  DBus::Message copy = call;
  EXPECT_FALSE(ReplyExpected(copy));
}

}  // namespace
}  // namespace qn::bus
