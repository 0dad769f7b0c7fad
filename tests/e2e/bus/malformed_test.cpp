// Messages a peer may send that the bus library would mishandle: the daemon answers or ignores
// each one and goes on serving.
#include <gtest/gtest.h>

#include <string>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

// Sends the daemon messages that are valid on the wire but unusual: calls without an interface,
// calls to unknown paths or members, and signals and replies it never asked for. Calls must be
// answered, with UnknownMethod where nothing matches, and the unsolicited messages must have no
// visible effect. After each step ExpectStillServing makes an ordinary call, so a failure points
// at the message that caused it.
class MalformedMessageTest : public BoardFixture {
 protected:
  void ExpectStillServing(ChildProcess& server) {
    // A running process may still be stuck, so the completed ClearColor call below is the stronger
    // proof.
    EXPECT_TRUE(server.Running());
    const CallResult r = client->CallHid("ClearColor");
    EXPECT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
  }
};

TEST_F(MalformedMessageTest, CallsWithoutAnInterfaceGetAnErrorReply) {
  ChildProcess& server = StartServing();
  // D-Bus lets a method call omit its interface. Members that do exist, such as ClearColor and
  // Ping, are refused here just like the invented Explode.
  for (const char* member : {"SetColor", "ClearColor", "Introspect", "Ping", "Explode"}) {
    SCOPED_TRACE(member);
    const CallResult r = client->Call(kHidName, kHidPath, nullptr, member);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorName, "org.freedesktop.DBus.Error.UnknownMethod");
    ExpectStillServing(server);
  }
}

TEST_F(MalformedMessageTest, CallsOnOtherPathsAndInterfacesAreAnswered) {
  struct Case {
    const char* path;
    // Null sends the call without an interface.
    const char* interface;
    const char* member;
    bool expectOk;
  };
  // Introspect succeeds on parent and child paths of the object as well, while the HID methods are
  // refused below it. On the object's own path, a known member under the wrong interface is
  // refused too.
  const Case cases[] = {
      {"/vorn/zorvik/Quorrin/Hid/sub", "org.freedesktop.DBus.Introspectable", "Introspect", true},
      {"/vorn/zorvik/Quorrin", "org.freedesktop.DBus.Introspectable", "Introspect", true},
      {"/", "org.freedesktop.DBus.Introspectable", "Introspect", true},
      {"/vorn/zorvik/Quorrin/Hid/sub", nullptr, "Introspect", false},
      {"/vorn/zorvik/Quorrin/Hid/sub", kHidInterface, "SetColor", false},
      {"/vorn/zorvik/Quorrin/Hid/a/b/c", kHidInterface, "ClearColor", false},
      {"/other", nullptr, "Explode", false},
      {kHidPath, "org.freedesktop.DBus.Properties", "GetAll", false},
      {kHidPath, "org.freedesktop.DBus.Introspectable", "Explode", false},
      {kHidPath, kHidInterface, "Introspect", false},
      {kHidPath, "org.example.Other", "SetColor", false},
      {kHidPath, "org.freedesktop.DBus.Peer", "Ping", true},
  };
  ChildProcess& server = StartServing();
  for (const Case& c : cases) {
    // A null interface cannot be appended to a std::string, so the trace shows "(none)" for it.
    SCOPED_TRACE(std::string(c.path) + " " + (c.interface ? c.interface : "(none)") + "." +
                 c.member);
    const CallResult r = client->Call(kHidName, c.path, c.interface, c.member);
    EXPECT_EQ(r.ok, c.expectOk) << r.errorName << ": " << r.errorMessage;
    if (!c.expectOk) {
      EXPECT_EQ(r.errorName, "org.freedesktop.DBus.Error.UnknownMethod");
    }
    ExpectStillServing(server);
  }
}

TEST_F(MalformedMessageTest, SignalsAndUnsolicitedRepliesAddressedToTheDaemonAreIgnored) {
  ChildProcess& server = StartServing();
  const std::string owner = client->NameOwner(kHidName);

  sd_bus_message* signal = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(client->Raw(), &signal, kHidPath, kHidInterface, "SetColor"),
            0);
  // With a destination the bus delivers the signal straight to the daemon, which needs no match
  // rule to receive it.
  sd_bus_message_set_destination(signal, owner.c_str());
  // Member and arguments are those of a valid SetColor call, so the message type alone tells the
  // daemon not to act on it.
  sd_bus_message_append(signal, "yyy", 1, 2, 3);
  EXPECT_TRUE(client->Send(signal));
  sd_bus_message_unref(signal);
  ExpectStillServing(server);

  // A reply and an error for calls the daemon never made.
  sd_bus_message* call = nullptr;
  ASSERT_GE(sd_bus_message_new_method_call(client->Raw(), &call, owner.c_str(), kHidPath,
                                           kHidInterface, "ClearColor"),
            0);
  // This call is never sent. Sealing gives it the serial 4242, which the reply and the error below
  // need in order to refer to it.
  ASSERT_GE(sd_bus_message_seal(call, 4242, 0), 0);
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_message_new_method_return(call, &reply), 0);
  // The call did not travel over the bus and so carries no sender to answer; the destination has
  // to be set by hand.
  sd_bus_message_set_destination(reply, owner.c_str());
  EXPECT_TRUE(client->Send(reply));
  sd_bus_message_unref(reply);
  sd_bus_message* error = nullptr;
  ASSERT_GE(sd_bus_message_new_method_errorf(call, &error, "org.example.Error", "unasked"), 0);
  sd_bus_message_set_destination(error, owner.c_str());
  EXPECT_TRUE(client->Send(error));
  sd_bus_message_unref(error);
  sd_bus_message_unref(call);
  ExpectStillServing(server);
}

}  // namespace
}  // namespace qn::e2e
