// The control-block ring of a channel: its shape, targets and the waveform it produces.
#include <gtest/gtest.h>

#include "local_channel.h"

namespace {

using dmatest::Config;
using dmatest::LocalChannel;

// Walks the control blocks that wpp::init_ctrl_data builds on a LocalChannel and checks them in
// two ways. RingShapeTest follows the next addresses from the first block and compares each
// block's destination, source and info word with what its place in the ring calls for.
// RingWaveformTest creates pins, sets a width and has dmatest::RunRing replay the ring, then
// counts the steps at which the pins are on. The first suite relies on a channel without pins, so
// its masks must still be zero, while the second fills the lower slots first to steer its pin into
// the wanted slot.
struct RingCase {
  const char* name;
  wpp::DmaChannelConfig config;
};

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RingCase& c, std::ostream* os) {
  *os << c.name;
}

class RingShapeTest : public testing::TestWithParam<RingCase> {};

TEST_P(RingShapeTest, OneClearAndOnePacingBlockPerStepAndTwelveSetBlocks) {
  LocalChannel lc(GetParam().config);
  const wpp::DmaChannel& ch = *lc.ch;
  const bool pwm = ch.delay_hw == wpp::DELAY_VIA_PWM;
  // An inverted channel is on when the line is low, so turning off writes the set register and
  // turning on writes the clear register.
  const uint32_t clearReg = ch.invert ? dmatest::kGpset0Bus : dmatest::kGpclr0Bus;
  const uint32_t setReg = ch.invert ? dmatest::kGpclr0Bus : dmatest::kGpset0Bus;
  const uint32_t fifo = pwm ? dmatest::kPwmFifoBus : dmatest::kPcmFifoBus;
  const uint32_t paceInfo = pwm ? 0x04050048 : 0x04020048;
  const uint32_t first = dmatest::kBlockBus + static_cast<uint32_t>(lc.layout.cb_word) * 4;

  uint32_t bus = first;
  // step counts the pacing blocks passed so far, so it is also the index of the step whose clear
  // and set blocks are being read.
  int step = 0, slot = 0, blocks = 0;
  do {
    const wpp::dma_cb_t* cb = lc.CbAt(bus);
    ASSERT_NE(cb, nullptr) << "block " << blocks << " outside the VideoCore block";
    // Bounds the walk if the next addresses never lead back to the first block.
    ASSERT_LT(blocks, ch.num_cbs) << "ring longer than num_cbs";
    EXPECT_EQ(cb->length, 4u);
    EXPECT_EQ(cb->stride, 0u);
    // LocalChannel fills the whole block with this pattern beforehand, so any other value means
    // that building the ring wrote here.
    EXPECT_EQ(cb->pad[0], 0xDEADBEEFu) << "padding written";
    const uint32_t* src = lc.WordAt(cb->src);
    ASSERT_NE(src, nullptr);
    if (cb->dst == clearReg) {
      EXPECT_EQ(cb->info, 0x04000008u);
      EXPECT_EQ(src, &ch.turnoff_mask[step]) << "step " << step;
    } else if (cb->dst == setReg) {
      EXPECT_EQ(cb->info, 0x04000008u);
      ASSERT_LT(slot, 12);
      // Set blocks must come in slot order, each one before the pacing block of its slot's start
      // step.
      EXPECT_EQ(step, ch.servostart[slot]);
      EXPECT_EQ(src, &ch.turnon_mask[slot]);
      ++slot;
    } else {
      EXPECT_EQ(cb->dst, fifo);
      EXPECT_EQ(cb->info, paceInfo);
      EXPECT_EQ(src, &ch.turnoff_mask[0]);
      ++step;
    }
    ++blocks;
    bus = cb->next;
  } while (bus != first && !testing::Test::HasFatalFailure());
  EXPECT_EQ(blocks, ch.num_cbs);
  // Clear blocks are not counted on their own: with num_samples pacing blocks and 12 set blocks,
  // this total leaves exactly num_samples of them. For 2048 steps it is 4108.
  EXPECT_EQ(blocks, 2 * ch.num_samples + 12);
  EXPECT_EQ(step, ch.num_samples);
  EXPECT_EQ(slot, 12);
  // The block was prefilled with a non-zero pattern, so zeros show that the masks were really
  // initialised.
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(ch.turnon_mask[k], 0u);
  for (int i = 0; i < ch.num_samples; ++i)
    ASSERT_EQ(ch.turnoff_mask[i], 0u) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RingShapeTest,
    testing::Values(RingCase{"System", Config(10240, 5)},
                    RingCase{"Default", wpp::DmaChannelConfig{}},
                    RingCase{"Smallest", Config(1000, 10)},
                    RingCase{"Inverted", Config(10240, 5, true)},
                    RingCase{"Pcm", Config(10240, 5, false, wpp::DELAY_VIA_PCM)},
                    RingCase{"PcmInverted", Config(20000, 10, true, wpp::DELAY_VIA_PCM)}),
    [](const testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

// What the controller makes of the masks, for widths across the whole range.
struct WaveCase {
  // The slot the pin must land in, and its width in steps of a 2048-step cycle.
  int slot, width;
};

void PrintTo(const WaveCase& c, std::ostream* os) {
  *os << "slot=" << c.slot << " width=" << c.width;
}

class RingWaveformTest : public testing::TestWithParam<std::tuple<bool, WaveCase>> {};

TEST_P(RingWaveformTest, PinIsOnForItsWidthFromItsSlotStart) {
  const bool invert = std::get<0>(GetParam());
  const WaveCase c = std::get<1>(GetParam());
  LocalChannel lc(Config(10240, 5, invert));
  const int gpio = 4;
  for (int k = 0; k < c.slot; ++k)
    lc.Pin(20 + k, 10);  // neighbours in the lower slots
  auto pin = lc.Pin(gpio, 0);
  // The neighbours created above took slots 0 to slot - 1, so this pin must get the next one.
  ASSERT_EQ(pin->slotIndex, c.slot);
  pin->SetByWidth(c.width);
  const dmatest::Waveform w = dmatest::RunRing(lc);
  EXPECT_EQ(w.OnSteps(gpio), c.width);
  // Widths 0 and 2048 have no edge in the cycle, so there is no start to check.
  if (c.width > 0 && c.width < 2048) {
    // Slots start 170 steps apart, which is 2048 / 12 rounded down; slot 11 starts at step 1870.
    const int start = 170 * c.slot;
    EXPECT_TRUE(w.On(start, gpio)) << "pulse does not start at the slot start";
    // Adding 2047 modulo 2048 gives the step before the start, wrapping from 0 to 2047. It is off
    // even at width 2047, where it is the only off step.
    EXPECT_FALSE(w.On((start + 2047) % 2048, gpio)) << "pulse starts early";
  }
  for (int k = 0; k < c.slot; ++k)
    EXPECT_EQ(w.OnSteps(20 + k), 10) << "neighbour " << k;
}

// Slot 11 covers pulses that run past the end of the cycle: from step 1870, width 300 ends at 2170
// - 2048 = 122.
INSTANTIATE_TEST_SUITE_P(Widths, RingWaveformTest,
                         testing::Combine(testing::Bool(),
                                          testing::Values(WaveCase{0, 0}, WaveCase{0, 1},
                                                          WaveCase{0, 1024}, WaveCase{0, 2047},
                                                          WaveCase{0, 2048}, WaveCase{2, 1024},
                                                          WaveCase{11, 300}, WaveCase{11, 2047})));

}  // namespace
