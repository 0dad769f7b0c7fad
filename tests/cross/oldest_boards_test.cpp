// The GPIO board build on the simulator's Pi Zero and Pi 1 profiles (BCM2835, peripherals at
// 0x20000000): the LED's DMA channel, its widths for a colour and a button press on the bus.
// In the armel tree this runs on the boards' own core (qemu-arm -cpu arm1176).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "busclient.h"
#include "daemonundertest.h"
#include "ledprobe.h"
#include "privatebus.h"
#include "signalrecorder.h"

namespace qn::e2e {
namespace {

constexpr Timeout kSignalTimeout{60000};

class OldestBoardsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OldestBoardsTest, LedOnChannelFourteenShowsTheColourAndAPressReachesTheBus) {
  PrivateBus bus;
  BusClient client(bus.Address());
  SignalRecorder signals(bus.Address());
  DaemonOptions options;
  options.board = GetParam();
  DaemonUnderTest daemon(bus, options);

  // Every board but the Pi 4 gives the generator DMA channel 14.
  const std::string status = daemon.Hwsim().Command("dma-status 14");
  EXPECT_NE(status.find("active=1"), std::string::npos) << status;
  EXPECT_NE(daemon.Hwsim().Command("dma-status 7").find("active=0"), std::string::npos);

  // gamma(255) = 2047, gamma(128) = 297, gamma(14) = 1 steps of the 2048-step cycle.
  const CallResult set = client.CallHid("SetColor", [](sd_bus_message* m) {
    sd_bus_message_append(m, "yyy", uint8_t{255}, uint8_t{128}, uint8_t{14});
  });
  ASSERT_TRUE(set.ok) << set.errorName << ": " << set.errorMessage;
  const std::array<int, 3> expected{2047, 297, 1};
  EXPECT_EQ(GpioLedWidths(daemon, GetParam()), expected);
  const std::string wave = daemon.Hwsim().Command("dma-wave 14");
  EXPECT_NE(wave.find("steps=2048"), std::string::npos) << wave;

  // BTN_OK on GPIO 17, pulled up: low while pressed, held well past the 10 ms minimum.
  daemon.Hwsim().Command("gpio-set 17 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  daemon.Hwsim().Command("gpio-set 17 1");
  ASSERT_TRUE(signals.WaitForCount("ButtonPress", 1, kSignalTimeout));
  const auto recorded = signals.Signals();
  bool ok = false;
  for (const TimedSignal& s : recorded)
    ok = ok || (s.member == "ButtonPress" && s.button == "BTN_OK");
  EXPECT_TRUE(ok) << "no ButtonPress of BTN_OK";

  EXPECT_EQ(daemon.Stop(SIGTERM), 0) << daemon.Process().Stderr();
  EXPECT_EQ(daemon.SanitizerReport(), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, OldestBoardsTest, ::testing::Values("pi0", "pi1"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qn::e2e
