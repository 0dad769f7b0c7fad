// Waveforms the DMA model reports for engine-built rings of known widths.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dma/dma_commands.h"
#include "dma/dma_model.h"
#include "dma_engine_ring.h"
#include "dma_reply_fields.h"

namespace qnhwsim::dma::testing {
namespace {

// Builds rings with known slots and widths and compares the model's reported on-time, edges and
// pulse count with them. Start has to come first in a test that uses the fixture's ring, because
// it creates the ring that AddPin and SetWidth work on. The model is created once over the same
// memory and sees later mask and register edits when the next command runs. Line asks about a
// single GPIO and returns the reply's fields, while a command without a GPIO describes the whole
// channel.
constexpr int kChannel = 14;

class DmaWaveformTest : public ::testing::Test {
 protected:
  // A 2048-step ring paced by the PWM every 5 us, as the LED's channel runs.
  void Start(EngineRingConfig config = {}, int stepUs = 5) {
    ring_ = std::make_unique<EngineRing<FakeMemory>>(memory_, config);
    ring_->StartPacing(stepUs);
    ring_->StartChannel(kChannel);
  }

  // An error reply fails the check here and comes back as an empty map, so a later at() on it
  // throws.
  std::map<std::string, std::string> Line(unsigned gpio, const char* polarity = "high") {
    const std::optional<std::string> reply = RunDmaCommand(
        model_, {"dma-wave", std::to_string(kChannel), std::to_string(gpio), polarity});
    EXPECT_TRUE(reply.has_value());
    EXPECT_EQ(reply->rfind("ok ", 0), 0u) << *reply;
    return ReplyFields(*reply);
  }

  FakeMemory memory_;
  DmaModel model_{memory_};
  std::unique_ptr<EngineRing<FakeMemory>> ring_;
};

struct PulseCase {
  int slot;
  int width;
  const char* on;
  const char* start;
  const char* end;
  const char* pulses;
};

// Slots start 2048 / 12 = 170 steps apart, rounded down, so slot 11 starts at 1870 and a width of
// 300 ends at 1870 + 300 - 2048 = 122. A line that never changes has no edges: start and end are
// -1 and pulses is 0 for both full width and width 0, and only the on field tells them apart.
TEST_F(DmaWaveformTest, PulsesStartAtTheirSlotAndLastTheirWidth) {
  const PulseCase cases[] = {
      {0, 512, "512", "0", "512", "1"},
      {1, 100, "100", "170", "270", "1"},
      {2, 1, "1", "340", "341", "1"},
      // Past the last step: on from 1870 to 2047 and again from 0 to 121.
      {11, 300, "300", "1870", "122", "1"},
      // Every step: set every cycle and never cleared.
      {3, 2048, "2048", "-1", "-1", "0"},
      // Held off: cleared at every step, never set.
      {4, 0, "0", "-1", "-1", "0"},
  };
  Start();
  unsigned gpio = 4;
  for (const PulseCase& c : cases) {
    ring_->AddPin(c.slot, gpio);
    ring_->SetWidth(c.slot, c.width);
    ++gpio;
  }
  // The second loop walks the table in the same order, so counting up from 4 again pairs each case
  // with the GPIO it was given above.
  gpio = 4;
  for (const PulseCase& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " width " + std::to_string(c.width));
    const auto fields = Line(gpio++);
    EXPECT_EQ(fields.at("driven"), "1");
    EXPECT_EQ(fields.at("on"), c.on);
    EXPECT_EQ(fields.at("start"), c.start);
    EXPECT_EQ(fields.at("end"), c.end);
    EXPECT_EQ(fields.at("pulses"), c.pulses);
    EXPECT_EQ(fields.at("cycle"), "2048");
    EXPECT_EQ(fields.at("us"), "10240");
    EXPECT_EQ(fields.at("step_us"), "5");
  }
}

TEST_F(DmaWaveformTest, ChannelReplyListsEveryDrivenLine) {
  Start();
  ring_->AddPin(0, 4);
  ring_->AddPin(1, 5);
  ring_->AddPin(2, 6);
  ring_->SetWidth(0, 512);
  // One step short of the full cycle: the line rises at 170 and falls at (170 + 2047) % 2048 =
  // 169, low for that step only. GPIO 6 keeps width 0 and is still listed, since its bit is in the
  // clear masks.
  ring_->SetWidth(1, 2047);
  const std::optional<std::string> reply = RunDmaCommand(model_, {"dma-wave", "14"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply,
            "ok steps=2048 step_us=5 cycle_us=10240 pacing=pwm blocks=4108 gpios=4,5,6"
            " gpio4=on:512,start:0,end:512,pulses:1"
            " gpio5=on:2047,start:170,end:169,pulses:1"
            " gpio6=on:0,start:-1,end:-1,pulses:0");
}

TEST_F(DmaWaveformTest, InvertedChannelIdlesHighAndPulsesLow) {
  EngineRingConfig config;
  config.invert = true;
  Start(config);
  ring_->AddPin(1, 17);
  ring_->SetWidth(1, 100);
  const auto high = Line(17, "high");
  // High is the complement of the 100-step low pulse: 2048 - 100 = 1948 steps, rising at 270 where
  // the pulse ends and falling at 170 where the next one begins.
  EXPECT_EQ(high.at("on"), "1948");
  EXPECT_EQ(high.at("start"), "270");
  EXPECT_EQ(high.at("end"), "170");
  const auto low = Line(17, "low");
  EXPECT_EQ(low.at("on"), "100");
  EXPECT_EQ(low.at("start"), "170");
  EXPECT_EQ(low.at("end"), "270");
  EXPECT_EQ(low.at("pulses"), "1");
}

TEST_F(DmaWaveformTest, UndrivenLineSaysSoAndShowsItsFunction) {
  Start();
  ring_->AddPin(0, 4);
  ring_->SetWidth(0, 10);
  // GPIO 40 is output (function 1) in GPFSEL4, bits 2:0; GPIO 4 in GPFSEL0, bits 14:12.
  memory_.PokeRegister(0x200010, 1);
  memory_.PokeRegister(0x200000, 1u << 12);
  const auto gpio40 = Line(40);
  EXPECT_EQ(gpio40.at("driven"), "0");
  EXPECT_EQ(gpio40.at("fsel"), "1");
  // A line that the ring does not drive still gets an ok reply, but without waveform fields.
  EXPECT_EQ(gpio40.count("on"), 0u);
  const auto gpio5 = Line(5);
  EXPECT_EQ(gpio5.at("driven"), "0");
  EXPECT_EQ(gpio5.at("fsel"), "0");
  EXPECT_EQ(Line(4).at("fsel"), "1");
}

TEST_F(DmaWaveformTest, StepsCountFromTheBlockInConblkAd) {
  Start();
  ring_->AddPin(0, 4);
  ring_->SetWidth(0, 100);
  // Start the pass at step 50's clear block: steps 0 to 49 become 1998 to 2047.
  const int step50Clear = 2 * 50 + 1;
  memory_.PokeRegister(ChannelRegisterOffset(kChannel) + 4, ring_->BlockBus(step50Clear));
  const auto fields = Line(4);
  EXPECT_EQ(fields.at("on"), "100");
  EXPECT_EQ(fields.at("start"), "1998");
  EXPECT_EQ(fields.at("end"), "50");
}

TEST_F(DmaWaveformTest, PcmPacedRingOnAPi4) {
  // The fixture's memory has the Pi 3 profile, so this test needs its own memory, ring and model.
  FakeMemory pi4(Pi4Profile());
  EngineRingConfig config;
  config.steps = 2000;
  config.pacing = EnginePacing::kPcm;
  EngineRing ring(pi4, config);
  ring.StartPacing(10);
  ring.StartChannel(7);
  ring.AddPin(5, 21);
  ring.SetWidth(5, 250);
  const DmaModel model(pi4);
  const auto fields = ReplyFields(*RunDmaCommand(model, {"dma-wave", "7", "21"}));
  EXPECT_EQ(fields.at("on"), "250");
  // Slots lie 2000 / 12 = 166 steps apart, rounded down, and 5 * 166 = 830.
  EXPECT_EQ(fields.at("start"), "830");
  EXPECT_EQ(fields.at("cycle"), "2000");
  EXPECT_EQ(fields.at("us"), "20000");
  EXPECT_EQ(fields.at("step_us"), "10");
  EXPECT_EQ(ReplyFields(*RunDmaCommand(model, {"dma-wave", "7"})).at("pacing"), "pcm");
}

TEST_F(DmaWaveformTest, ShortestRingOfOneHundredSteps) {
  EngineRingConfig config;
  config.steps = 100;
  Start(config, 10);
  // GPIO 0 uses the lowest mask bit.
  ring_->AddPin(11, 0);
  ring_->SetWidth(11, 20);
  const auto fields = Line(0);
  // Slots are 8 steps apart: slot 11 starts at 88 and wraps to step 8.
  EXPECT_EQ(fields.at("on"), "20");
  EXPECT_EQ(fields.at("start"), "88");
  EXPECT_EQ(fields.at("end"), "8");
  EXPECT_EQ(fields.at("us"), "1000");
}

TEST_F(DmaWaveformTest, TwoLinesInOneSlotMaskAndSharedClearMasks) {
  Start();
  ring_->AddPin(0, 4);
  ring_->AddPin(1, 5);
  ring_->SetWidth(0, 300);
  ring_->SetWidth(1, 50);
  // Masks 170 to 219 also serve GPIO 5's pulse, so this edit must change GPIO 4's bit alone;
  // touching the whole word would shorten the other line's on-time.
  ring_->SetWidth(0, 100);  // narrowing puts the bit back into masks 100 to 299
  EXPECT_EQ(Line(4).at("on"), "100");
  EXPECT_EQ(Line(5).at("on"), "50");
  EXPECT_EQ(Line(5).at("start"), "170");
}

}  // namespace
}  // namespace qnhwsim::dma::testing
