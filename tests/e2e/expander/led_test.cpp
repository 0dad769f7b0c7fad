// The LED on the expander: on/off colours as plain pin writes with PWM stopped, PWM levels as
// timed OLAT writes, the pulse, the refused intervals, and no bus traffic while nothing changes.
#include <syslog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "expanderfixture.h"
#include "simcommands.h"

namespace qn::e2e {
namespace {

// One entry of the simulator's latch log: a time in microseconds and the whole 16-bit OLAT after
// that write, where bit n is pin n.
struct OlatWrite {
  long long us;
  unsigned olat;
};

class LedTest : public ExpanderFixture {
 protected:
  void SetUp() override {
    ExpanderFixture::SetUp();
    // A skip in the base SetUp returns from that function only, so without this check the server
    // would be started for a skipped test.
    if (IsSkipped()) {
      return;
    }
    StartServing();
  }
  CallResult SetColor(int r, int g, int b) {
    return client->CallHid("SetColor",
                           [&](sd_bus_message* m) { sd_bus_message_append(m, "yyy", r, g, b); });
  }
  CallResult Pulse(int r, int g, int b, double interval) {
    return client->CallHid("PulseColor", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "yyyd", r, g, b, interval);
    });
  }
  unsigned Leds() { return static_cast<unsigned>(SimField(McpOutput(), "olat")) & kLedMask; }
  // Entries are split at commas, then at the colon. Base 0 lets stoul read the 0x prefix:
  // "1200:0x1000" becomes {1200, 4096}. An empty log gives an empty vector.
  std::vector<OlatWrite> OlatLog() {
    const std::string writes = qnhwsim::Client::Fields(Sim("mcp-olat-log"))["writes"];
    std::vector<OlatWrite> out;
    std::stringstream in(writes);
    std::string item;
    while (std::getline(in, item, ',')) {
      const size_t colon = item.find(':');
      out.push_back({std::stoll(item.substr(0, colon)),
                     static_cast<unsigned>(std::stoul(item.substr(colon + 1), nullptr, 0))});
    }
    return out;
  }
  // On-times (us) of one LED pin over the recorded writes: rise to fall.
  static std::vector<long long> OnTimes(const std::vector<OlatWrite>& log, unsigned pin) {
    std::vector<long long> times;
    long long rose = -1;
    bool level = false;
    for (const OlatWrite& w : log) {
      const bool now = (w.olat >> pin) & 1u;
      // Only a change of level counts, so writes for the other LEDs do not split an on-time: on at
      // 1000, still on at 3000, off at 5800 gives 4800. A pin already lit in the first entry
      // counts as rising there, and one still lit at the end adds nothing.
      if (now && !level) {
        rose = w.us;
      } else if (!now && level && rose >= 0) {
        times.push_back(w.us - rose);
      }
      level = now;
    }
    return times;
  }
};

TEST_F(LedTest, OnOffColoursArePlainPinWritesWithTheirLogLine) {
  struct Case {
    int r, g, b;
    unsigned pins;
  };
  // Red and blue are bits 12 and 14 (0x5000), green is bit 13 (0x2000). The latch is read right
  // after the reply, so the pins must be written before the request is answered.
  const Case cases[] = {
      {255, 0, 255, 0x5000}, {0, 0, 0, 0}, {255, 255, 255, 0x7000}, {0, 255, 0, 0x2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b);
    ASSERT_TRUE(SetColor(c.r, c.g, c.b).ok);
    EXPECT_EQ(Leds(), c.pins);
    std::ostringstream line;
    line << "Got color request: RGB(" << c.r << "," << c.g << "," << c.b
         << ") - Using ON/OFF to produce color";
    EXPECT_TRUE(syslog->WaitForLine(line.str()));
  }
  // PWM at about 104 cycles a second would add some 30 cycles of transfers in the 300 ms below, so
  // an unchanged count shows that it is stopped.
  const unsigned long transfers = SimField("i2c-stats", "transfers");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(SimField("i2c-stats", "transfers"), transfers) << "no PWM traffic while stopped";
}

TEST_F(LedTest, PwmLevelsBecomeTimedEdgesOfOneCycle) {
  // Recording starts before the request, so the very first write must already light red for the
  // check on each entry to hold.
  Sim("mcp-olat-log on");
  ASSERT_TRUE(SetColor(255, 128, 1).ok);
  EXPECT_TRUE(
      syslog->WaitForLine("Got color request: RGB(255,128,1) - Using PWM to produce color"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<OlatWrite> log = OlatLog();
  // 100 kHz: 32 slots of 300 us. Red is full (always on); green is on 16 slots (4800 us), blue
  // 1 slot (300 us): three writes a cycle at most.
  ASSERT_GT(log.size(), 30u);
  for (const OlatWrite& w : log) {
    EXPECT_NE(w.olat & (1u << kRedPin), 0u);
  }
  // The median keeps a few cycles stretched by scheduling from deciding the result.
  const auto median = [](std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0LL : v[v.size() / 2];
  };
  EXPECT_NEAR(median(OnTimes(log, kGreenPin)), 4800, 600);
  EXPECT_NEAR(median(OnTimes(log, kBluePin)), 300, 300);
  const double seconds = static_cast<double>(log.back().us - log.front().us) / 1e6;
  // A cycle of 32 slots of 300 us lasts 9600 us, which makes 104.2 cycles a second. With three
  // writes each plus a margin of 10, the limit is about 323.
  EXPECT_LE(static_cast<double>(log.size()) / seconds, 3 * 104.2 + 10) << "writes per second";
}

TEST_F(LedTest, ClearingAfterPwmLeavesThePinsDarkAndTheBusQuiet) {
  ASSERT_TRUE(SetColor(100, 50, 25).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(client->CallHid("ClearColor").ok);
  EXPECT_TRUE(syslog->WaitForLine("Got request to clear colors"));
  EXPECT_EQ(Leds(), 0u);
  const unsigned long transfers = SimField("i2c-stats", "transfers");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(SimField("i2c-stats", "transfers"), transfers);
}

TEST_F(LedTest, APulseRisesThroughTheSlotsAndRepeatsAtItsPeriod) {
  Sim("mcp-olat-log on");
  ASSERT_TRUE(Pulse(255, 0, 0, 2.0).ok);
  EXPECT_TRUE(syslog->WaitForLine("Got pulse color request: RGB(255,0,0)"));
  // Long enough for two full periods of 2 s, so that two tops can be compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  const std::vector<OlatWrite> log = OlatLog();
  const std::vector<long long> on = OnTimes(log, kRedPin);
  ASSERT_GT(on.size(), 200u);
  std::set<long long> slots;
  for (long long t : on) {
    if (t < 9600) {  // within one PWM cycle (the full colour stays on across cycles)
      // Rounds to the nearest slot: 4700 us gives 4850 / 300 = 16, so small timing errors do not
      // count as further steps.
      slots.insert((t + 150) / 300);
    }
  }
  EXPECT_GE(slots.size(), 24u) << "the steps of the pulse appear as distinct on-times";
  EXPECT_LE(*slots.rbegin(), 32);
  // The full colour (no off edge for a while) comes once per 2 s period: some two successive
  // tops are 2 s apart (a scheduling hiccup may add a spurious one).
  std::vector<long long> tops;
  for (size_t i = 1; i < log.size(); ++i) {
    // A top is a gap of more than 20 ms, about two PWM cycles, that begins with red lit. Gaps
    // starting within 200 ms of the last top are taken as the same one.
    if (log[i].us - log[i - 1].us > 20000 && (log[i - 1].olat & (1u << kRedPin)) != 0 &&
        (tops.empty() || log[i - 1].us - tops.back() > 200000)) {
      tops.push_back(log[i - 1].us);
    }
  }
  ASSERT_GE(tops.size(), 2u);
  bool period = false;
  for (size_t i = 1; i < tops.size(); ++i) {
    // Accepts 1.9 to 2.1 s between neighbouring tops, and one such pair is enough.
    period = period || std::fabs(static_cast<double>(tops[i] - tops[i - 1]) - 2.0e6) < 0.1e6;
  }
  EXPECT_TRUE(period) << ::testing::PrintToString(tops);
  EXPECT_EQ(Leds() & ((1u << kGreenPin) | (1u << kBluePin)), 0u);
}

TEST_F(LedTest, SetColorDuringAPulseStopsItAndKeepsTheNewColour) {
  ASSERT_TRUE(Pulse(0, 0, 255, 0.5).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(SetColor(255, 0, 0).ok);
  // More than half of the 0.5 s period: a pulse still running would have written blue over the new
  // colour by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Leds(), 1u << kRedPin);
}

TEST_F(LedTest, ALongPulseStepDoesNotDelayTheNextRequest) {
  // A step of 22.5 minutes: stopping the pulse must cut it short every time, whatever the worker
  // is doing at that moment.
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Pulse(0, 255, 0, 86400.0).ok);
    // Only SetColor is timed. The 5 s limit is generous for a slow machine yet far below the 1350
    // s step, so waiting out a step cannot pass.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetColor(0, 0, 255).ok);
    ASSERT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  }
  EXPECT_EQ(Leds(), 1u << kBluePin);
}

TEST_F(LedTest, IntervalsWithoutASensiblePulseAreRefused) {
  // Values on both sides of the accepted range of 0.064 to 86400 s. NaN needs its own case because
  // it compares false with both bounds, so a plain range test could let it through.
  const double refused[] = {0.0,
                            0.05,
                            -1.0,
                            86401.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (double interval : refused) {
    SCOPED_TRACE(interval);
    const CallResult r = Pulse(255, 0, 0, interval);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorName, "org.freedesktop.DBus.Error.InvalidArgs");
  }
  // Must come before the accepted pulses below, which use the same colour and would log this very
  // line.
  EXPECT_EQ(syslog->CountLine("Got pulse color request: RGB(255,0,0)"), 0u);
  // A day-long pulse has steps of 22.5 minutes, so 64 a period; 0.064 s therefore leaves 1 ms for
  // each step.
  EXPECT_TRUE(Pulse(255, 0, 0, 0.064).ok) << "the shortest accepted period";
  EXPECT_TRUE(Pulse(255, 0, 0, 86400.0).ok) << "the longest";
}

}  // namespace
}  // namespace qn::e2e
