// Calls flagged NO_REPLY_EXPECTED: served or refused as usual, but never answered, so the bus has
// no reply to refuse and nothing to log.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

struct QuietCall {
  const char* name;
  const char* path;
  const char* interface;
  const char* member;
  MessageWriter args;
};

class NoReplyTest : public BoardFixture {
 protected:
  // Records the reply serial of every method return and error that reaches the client.
  static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    uint8_t type = 0;
    uint64_t serial = 0;
    if (sd_bus_message_get_type(message, &type) >= 0 &&
        (type == SD_BUS_MESSAGE_METHOD_RETURN || type == SD_BUS_MESSAGE_METHOD_ERROR) &&
        sd_bus_message_get_reply_cookie(message, &serial) >= 0) {
      static_cast<std::set<uint64_t>*>(userdata)->insert(serial);
    }
    return 0;
  }

  // Sends the call without expecting a reply; its serial, or 0 when it could not be sent.
  uint64_t SendQuietly(const QuietCall& c) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(client->Raw(), &call, kHidName, c.path, c.interface,
                                       c.member) < 0) {
      return 0;
    }
    if (c.args)
      c.args(call);
    uint64_t serial = 0;
    const bool sent = sd_bus_message_set_expect_reply(call, 0) >= 0 &&
                      sd_bus_send(client->Raw(), call, &serial) >= 0 &&
                      sd_bus_flush(client->Raw()) >= 0;
    sd_bus_message_unref(call);
    return sent ? serial : 0;
  }
};

TEST_F(NoReplyTest, NoCallThatExpectsNoReplyGetsOne) {
  const QuietCall calls[] = {
      {"served", kHidPath, kHidInterface, "SetColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 7, 8, 9); }},
      {"wrong signature", kHidPath, kHidInterface, "SetColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yy", 1, 2); }},
      {"refused interval", kHidPath, kHidInterface, "PulseColor",
       [](sd_bus_message* m) { sd_bus_message_append(m, "yyyd", 1, 2, 3, 0.0); }},
      {"unknown member", kHidPath, kHidInterface, "Nope", {}},
      {"unknown interface", kHidPath, "org.example.Other", "SetColor", {}},
      {"no interface", kHidPath, nullptr, "SetColor", {}},
      {"introspection", kHidPath, "org.freedesktop.DBus.Introspectable", "Introspect", {}},
      {"other path", "/vorn/zorvik/Quorrin/Hid/sub", kHidInterface, "ClearColor", {}},
      {"other path, introspection",
       "/other",
       "org.freedesktop.DBus.Introspectable",
       "Introspect",
       {}},
  };
  // Not in the table: org.freedesktop.DBus.Peer, which libdbus answers by itself before any code
  // of the program sees the call.
  ChildProcess& server = StartServing();
  std::set<uint64_t> replied;
  sd_bus_slot* filter = nullptr;
  ASSERT_GE(sd_bus_add_filter(client->Raw(), &filter, &NoReplyTest::OnMessage, &replied), 0);

  std::set<uint64_t> quiet;
  for (const QuietCall& c : calls) {
    SCOPED_TRACE(c.name);
    const uint64_t serial = SendQuietly(c);
    ASSERT_NE(serial, 0u);
    quiet.insert(serial);
  }
  // The daemon handles its messages in order: once this call is answered, every reply to the
  // calls above would have been sent.
  const CallResult last = client->CallHid("ClearColor");
  EXPECT_TRUE(last.ok) << last.errorName << ": " << last.errorMessage;
  client->Drain(Timeout(200));
  sd_bus_slot_unref(filter);

  for (uint64_t serial : replied)
    EXPECT_EQ(quiet.count(serial), 0u) << "a reply to quiet call " << serial;
  EXPECT_EQ(bus->Process().Stderr().find("Rejected send message"), std::string::npos)
      << bus->Process().Stderr();
  // The served call did its work, and only that one reached the LED.
  EXPECT_TRUE(server.WaitForStderrLine("Got color request: RGB(7,8,9) - ")) << server.Stderr();
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace qn::e2e
