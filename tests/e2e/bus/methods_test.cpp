// Method calls: wrong signatures and unknown members are refused with a text that says what was
// called and what the object offers, good calls are answered, and the daemon goes on serving.
#include <gtest/gtest.h>

#include <string>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

// Drives the daemon with tables of method calls and compares each reply with what its row expects.
// The first test sends calls that must be refused and checks the error name and the full text. The
// second sends calls that must succeed with an empty reply. Within a test one daemon takes all the
// rows in turn, and after each row it must still answer an introspection, so harm done by one call
// shows at that row.
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
// Tail of the unknown-member texts. The texts are compared whole, so a method added to the
// interface, or listed in another order, has to be changed here too.
constexpr const char* kHidMethods = "; it has SetColor, ClearColor, PulseColor";

struct BadCall {
  const char* name;
  const char* interface;
  const char* member;
  // Left empty for a call without arguments, which the daemon then reports as "got ()".
  MessageWriter args;
  const char* expectedError;
  // A std::string, unlike the other texts, because some rows join theirs from a literal and
  // kHidMethods.
  std::string expectedText;
};

class MethodsTest : public BoardFixture {
 protected:
  // The daemon still answers: an introspection round trip succeeds.
  void ExpectStillServing(ChildProcess& server) {
    // A running process could still be stuck, so the round trip below has to succeed as well.
    EXPECT_TRUE(server.Running());
    EXPECT_FALSE(client->Introspect(kHidName, kHidPath).empty());
  }
};

TEST_F(MethodsTest, RefusalsNameTheCallAndWhatTheObjectOffers) {
  // The rows go from wrong arguments to a wrong member to a wrong interface, and each level has
  // its own text: the expected and received signatures, the interface's methods, or the object's
  // interfaces.
  const BadCall cases[] = {
      {"SetColor with two bytes", kHidInterface, "SetColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yy", 1, 2); }, kInvalidArgs,
       "SetColor expects (yyy), got (yy)"},
      {"SetColor with three int32", kHidInterface, "SetColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "iii", 255, 0, 16); }, kInvalidArgs,
       "SetColor expects (yyy), got (iii)"},
      {"SetColor without arguments",
       kHidInterface,
       "SetColor",
       {},
       kInvalidArgs,
       "SetColor expects (yyy), got ()"},
      {"PulseColor with four bytes", kHidInterface, "PulseColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yyyy", 1, 2, 3, 4); }, kInvalidArgs,
       "PulseColor expects (yyyd), got (yyyy)"},
      {"PulseColor with an int32 interval", kHidInterface, "PulseColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yyyi", 1, 2, 3, 4); }, kInvalidArgs,
       "PulseColor expects (yyyd), got (yyyi)"},
      {"unknown member",
       kHidInterface,
       "Nope",
       {},
       kUnknownMethod,
       std::string("No method 'Nope' in interface vorn.zorvik.Quorrin.Hid") + kHidMethods},
      {"JackState is not in this build",
       kHidInterface,
       "JackState",
       {},
       kUnknownMethod,
       std::string("No method 'JackState' in interface vorn.zorvik.Quorrin.Hid") + kHidMethods},
      {"unknown member of Introspectable",
       kIntrospectable,
       "Nope",
       {},
       kUnknownMethod,
       "No method 'Nope' in interface org.freedesktop.DBus.Introspectable; it has Introspect"},
      {"unknown interface",
       "org.example.Other",
       "SetColor",
       {},
       kUnknownMethod,
       "No interface 'org.example.Other' on object /vorn/zorvik/Quorrin/Hid; it has "
       "org.freedesktop.DBus.Introspectable, vorn.zorvik.Quorrin.Hid"},
  };
  ChildProcess& server = StartServing();
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.name);
    const CallResult r = client->Call(kHidName, kHidPath, c.interface, c.member, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorName, c.expectedError);
    // An exact match, not a search: punctuation and the order of the offered names count.
    EXPECT_EQ(r.errorMessage, c.expectedText);
    ExpectStillServing(server);
  }
  // None of the refused calls reached the LED.
  for (const std::string& line : server.StderrLines())
    EXPECT_EQ(line.rfind("Got color request", 0), std::string::npos) << line;
}

TEST_F(MethodsTest, CallsWithTheirSignatureAndLaterArgumentsAreAnswered) {
  struct LedCall {
    const char* member;
    MessageWriter args;
  };
  // Only the leading types have to match. "yyys" begins with SetColor's "yyy", so its string is
  // ignored, while "yyyi" in the test above is refused because the int32 stands where PulseColor's
  // "yyyd" has its double.
  const LedCall cases[] = {
      {"SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 0, 16); }},
      {"PulseColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 1, 2, 3, 2.5); }},
      {"ClearColor", {}},
      // Arguments after the signature's are ignored, not refused.
      {"SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyys", 1, 2, 3, "x"); }},
      {"ClearColor", [](sd_bus_message* m) { sd_bus_message_append(m, "s", "x"); }},
  };
  ChildProcess& server = StartServing();
  for (const LedCall& c : cases) {
    SCOPED_TRACE(c.member);
    const CallResult r = client->CallHid(c.member, c.args);
    EXPECT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
    // The LED methods return no values, so a good call gives a reply with an empty signature.
    EXPECT_EQ(r.replySignature, "");
    ExpectStillServing(server);
  }
}

}  // namespace
}  // namespace qn::e2e
