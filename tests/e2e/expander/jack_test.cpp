// The headphone jack: JackIn and JackOut, never timed as a button, and JackState reading the
// sense pin alone, whatever buttons and LED outputs show.
#include <syslog.h>

#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

using JackTest = ExpanderFixture;

// EXPECT and not ASSERT, since gtest's fatal macros need a void function: a failed call is
// recorded and the reply's value is still returned, as an int to compare with 1 or 0.
int JackState(BusClient& client) {
  const CallResult r = client.CallHid("JackState");
  EXPECT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
  EXPECT_EQ(r.replySignature, "b");
  return r.replyBool;
}

TEST_F(JackTest, PlugAndUnplugGiveJackInAndJackOutAndNoPress) {
  StartServing();
  ASSERT_TRUE(WaitSignals(1));
  Press(kJackPin, true);
  ASSERT_TRUE(WaitSignals(2));
  // Longer than the 40 ms taps that give a ButtonPress in pending_interrupt_test.cpp, so a jack
  // timed as a button would show here.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  Press(kJackPin, false);
  ExpectSignals({"JackOut", "JackIn", "JackOut"}, "plug in and out");
  ASSERT_TRUE(syslog->WaitForLine("Jacked OUT "));
  EXPECT_EQ(syslog->CountLine("Jacked IN "), 1u);
  client->Drain(std::chrono::milliseconds(200));
  EXPECT_EQ(SignalTexts().size(), 3u) << "the jack is never a ButtonPress";
}

TEST_F(JackTest, JackStateIsTheSensePinWhateverElseIsSet) {
  struct Case {
    const char* name;
    bool plug;
    bool button;
    bool led;
  };
  const Case cases[] = {
      {"nothing", false, false, false},
      {"plug only", true, false, false},
      {"button and LED, no plug", false, true, true},
      {"plug, button and LED", true, true, true},
  };
  StartServing();
  // One server runs through the cases, so each sets plug, button and LED anew. The LED pins (12 to
  // 14) share port B with the jack's pin 10, so a test of the whole port would fail here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Press(kJackPin, c.plug);
    Press(5, c.button);
    const CallResult set = client->CallHid("SetColor", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "yyy", c.led ? 255 : 0, c.led ? 255 : 0, c.led ? 255 : 0);
    });
    ASSERT_TRUE(set.ok);
    EXPECT_EQ(JackState(*client), c.plug ? 1 : 0);
  }
}

TEST_F(JackTest, AFailedReadAnswersFalseAndLogsTheError) {
  StartServing(McpPress(kJackPin, true));
  EXPECT_EQ(JackState(*client), 1);
  // With the LED dark and no new edges, the next transfer is the read of the JackState call. That
  // call still succeeds and answers false.
  Sim("i2c-fault fail-next 1");
  EXPECT_EQ(JackState(*client), 0);
  ASSERT_TRUE(syslog->WaitFor([](const SyslogEntry& e) {
    return e.Line().rfind("Error while retrieving Jack State: OperationFailedException - ", 0) ==
               0 &&
           e.priority == LOG_ERR;
  }));
  EXPECT_EQ(JackState(*client), 1) << "the next read works again";
}

}  // namespace
}  // namespace qn::e2e
