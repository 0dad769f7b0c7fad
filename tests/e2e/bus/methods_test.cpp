// Method calls: wrong signatures and unknown members are refused, the LED reports it is missing,
// and the daemon goes on serving after every refusal.
#include <gtest/gtest.h>

#include <string>

#include "hidserverfixture.h"

namespace qn::e2e {
namespace {

constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kNotAvailable = "vorn.zorvik.Quorrin.Hid.Error.NotAvailable";

struct BadCall {
  const char* name;
  const char* member;
  MessageWriter args;
  const char* expectedError;
};

class MethodsTest : public HidServerFixture {
 protected:
  // The daemon still answers: an introspection round trip succeeds.
  void ExpectStillServing(ChildProcess& server) {
    EXPECT_TRUE(server.Running());
    EXPECT_FALSE(client->Introspect(kHidName, kHidPath).empty());
  }
};

TEST_F(MethodsTest, RefusesWrongSignaturesAndUnknownMembersAndKeepsServing) {
  const BadCall cases[] = {
      {"SetColor with two bytes", "SetColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yy", 1, 2); }, kInvalidArgs},
      {"SetColor with three int32", "SetColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "iii", 255, 0, 16); }, kInvalidArgs},
      {"SetColor without arguments", "SetColor", {}, kInvalidArgs},
      {"PulseColor with four bytes", "PulseColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yyyy", 1, 2, 3, 4); }, kInvalidArgs},
      {"PulseColor with an int32 interval", "PulseColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yyyi", 1, 2, 3, 4); }, kInvalidArgs},
      {"unknown member", "Explode", {}, kUnknownMethod},
      {"JackState is not in this build", "JackState", {}, kUnknownMethod},
  };
  ChildProcess& server = StartServing();
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.name);
    const CallResult r = client->CallHid(c.member, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorName, c.expectedError) << r.errorMessage;
    ExpectStillServing(server);
  }
}

TEST_F(MethodsTest, LedMethodsAnswerThatTheLedIsNotAvailable) {
  struct LedCall {
    const char* member;
    MessageWriter args;
  };
  const LedCall cases[] = {
      {"SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 255, 0, 16); }},
      {"PulseColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 1, 2, 3, 2.5); }},
      {"ClearColor", {}},
      // Arguments after the signature's are ignored, not refused.
      {"SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyys", 1, 2, 3, "x"); }},
  };
  ChildProcess& server = StartServing();
  for (const LedCall& c : cases) {
    SCOPED_TRACE(c.member);
    const CallResult r = client->CallHid(c.member, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorName, kNotAvailable);
    EXPECT_EQ(r.errorMessage, "The status LED is not available");
    ExpectStillServing(server);
  }
}

}  // namespace
}  // namespace qn::e2e
