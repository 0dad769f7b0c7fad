// The LED when the expander fails: a failing stretch of PWM writes is logged once and the
// latches follow the colour again when writes work; every colour request reports a missing chip
// the same way.
#include <syslog.h>

#include <functional>
#include <sstream>
#include <thread>

#include "expanderfixture.h"

namespace qn::e2e {
namespace {

constexpr const char* kWriteFailedPrefix = "LED PWM write failed: ";
constexpr const char* kWritesWorkLine = "LED PWM writes work again";

class LedFaultTest : public ExpanderFixture {
 protected:
  void SetUp() override {
    ExpanderFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    StartServing();
  }
  size_t CountPrefix(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : syslog->Lines()) {
      count += line.rfind(prefix, 0) == 0;
    }
    return count;
  }
  // OLAT after each recorded write.
  std::vector<unsigned> OlatWrites() {
    std::vector<unsigned> out;
    std::stringstream in(qnhwsim::Client::Fields(Sim("mcp-olat-log"))["writes"]);
    std::string item;
    while (std::getline(in, item, ',')) {
      out.push_back(static_cast<unsigned>(std::stoul(item.substr(item.find(':') + 1), nullptr, 0)));
    }
    return out;
  }
};

CallResult SetColor(BusClient& client, int r, int g, int b) {
  return client.CallHid("SetColor",
                        [&](sd_bus_message* m) { sd_bus_message_append(m, "yyy", r, g, b); });
}

// SetColor(128, 0, 0), then every transfer after the next one fails for 1.5 s (about 150 PWM
// cycles): one line for the stretch, one when writes work again, and the red channel then
// switches on and off each cycle again.
TEST_F(LedFaultTest, AFailingStretchOfPwmWritesIsLoggedOnceAndTheLatchFollowsTheColourAfter) {
  ASSERT_TRUE(SetColor(*client, 128, 0, 0).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Sim("i2c-fault errors-from 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(CountPrefix(kWriteFailedPrefix), 1u);
  Sim("mcp-olat-log clear");
  Sim("mcp-olat-log on");
  Sim("i2c-fault none");
  ASSERT_TRUE(syslog->WaitForLine(kWritesWorkLine));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<unsigned> writes = OlatWrites();
  size_t lit = 0;
  size_t dark = 0;
  for (unsigned olat : writes) {
    ((olat & kLedMask) == (1u << kRedPin) ? lit : dark) += 1;
  }
  // 300 ms at 104 cycles a second: about 30 of each.
  EXPECT_GE(lit, 10u);
  EXPECT_GE(dark, 10u);
  EXPECT_EQ(CountPrefix(kWriteFailedPrefix), 1u);
  EXPECT_EQ(syslog->CountLine(kWritesWorkLine), 1u);
}

struct RequestCase {
  const char* name;
  std::function<CallResult(BusClient&)> call;
};

class MissingExpanderTest : public LedFaultTest,
                            public ::testing::WithParamInterface<RequestCase> {};

// With no chip answering at 0x20, on/off, PWM and pulse requests all fail with the same error,
// also when the LED already shows what is asked; once the chip answers they work again.
TEST_P(MissingExpanderTest, EveryColourRequestReportsTheFailureAlike) {
  const RequestCase& c = GetParam();
  Sim("i2c-fault nodevice");
  const CallResult failed = c.call(*client);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errorName, "vorn.zorvik.Quorrin.Hid.Error.Failed");
  Sim("i2c-fault none");
  const CallResult worked = c.call(*client);
  EXPECT_TRUE(worked.ok) << worked.errorName << ": " << worked.errorMessage;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MissingExpanderTest,
    ::testing::Values(
        RequestCase{"OnOff", [](BusClient& c) { return SetColor(c, 255, 0, 255); }},
        RequestCase{"OnOffDarkAsItIs", [](BusClient& c) { return SetColor(c, 0, 0, 0); }},
        RequestCase{"Pwm", [](BusClient& c) { return SetColor(c, 128, 0, 0); }},
        RequestCase{"PwmFullAndPartial", [](BusClient& c) { return SetColor(c, 255, 1, 0); }},
        RequestCase{"Pulse",
                    [](BusClient& c) {
                      return c.CallHid("PulseColor", [](sd_bus_message* m) {
                        sd_bus_message_append(m, "yyyd", 0, 0, 255, 1.0);
                      });
                    }},
        RequestCase{"Clear", [](BusClient& c) { return c.CallHid("ClearColor"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qn::e2e
