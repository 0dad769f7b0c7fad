// Rings the DMA model refuses, each with the reason it gives.
#include <gtest/gtest.h>

#include <string>

#include "dma/dma_commands.h"
#include "dma/dma_model.h"
#include "dma_engine_ring.h"
#include "dma_reply_fields.h"

namespace qnhwsim::dma::testing {
namespace {

// Damages a healthy PWM-paced ring in fake memory and compares the text of the model's error
// reply. GoogleTest builds a new fixture for each test, with the channel started and GPIO 4 given
// a 30-step pulse, so the damage is the only thing wrong. The model reads memory when a command
// runs, so a test first edits a block word or a channel register and then asks for the wave. Block
// indices follow build order: step 0 takes blocks 0 to 2, and step 1 begins at block 3.
constexpr int kChannel = 5;
constexpr int kSteps = 120;  // slots 10 steps apart; blocks: clear, [set], pace per step
// Without its alias bits this is 0x1FFFFFE0, below the RAM base 0x3C000000. It is also a multiple
// of 32, so a misalignment error cannot hide the one about memory.
constexpr uint32_t kNowhere = 0xDFFFFFE0;  // uncached alias of RAM that the board lacks

enum Word { kInfo = 0, kSrc = 1, kDst = 2, kLength = 3, kStride = 4, kNext = 5 };

class DmaMalformedRingTest : public ::testing::Test {
 protected:
  DmaMalformedRingTest() {
    EngineRingConfig config;
    config.steps = kSteps;
    ring_ = std::make_unique<EngineRing<FakeMemory>>(memory_, config);
    ring_->StartPacing(10);
    ring_->StartChannel(kChannel);
    ring_->AddPin(0, 4);
    ring_->SetWidth(0, 30);
  }

  std::string Wave() { return *RunDmaCommand(model_, {"dma-wave", std::to_string(kChannel)}); }
  std::string At(int block) const { return " in block at " + HexWord(ring_->BlockBus(block)); }

  FakeMemory memory_;
  DmaModel model_{memory_};
  std::unique_ptr<EngineRing<FakeMemory>> ring_;
};

TEST_F(DmaMalformedRingTest, EngineRingIsAccepted) {
  // 252 blocks are 2 * 120 + 12: a clear and a pacing block per step, and a set block per slot.
  // Searching backwards from position 0 matches only at the start, so the fields after gpios=4 are
  // left open.
  EXPECT_EQ(Wave().rfind("ok steps=120 step_us=10 cycle_us=1200 pacing=pwm blocks=252 gpios=4", 0),
            0u)
      << Wave();
}

struct Corruption {
  const char* name;
  int block;  // 0 clear, 1 set, 2 pace (step 0); 3 clear, 4 pace (step 1); ...
  Word word;
  uint32_t value;
  const char* reason;  // what follows "error malformed ring: ", before " in block at ..."
};

TEST_F(DmaMalformedRingTest, BadBlocksAreNamedWithTheirAddress) {
  const Corruption cases[] = {
      {"length not a multiple of 4", 3, kLength, 3, "bad length 3"},
      {"zero length", 1, kLength, 0, "bad length 0"},
      {"oversized length", 3, kLength, 0x40000000, "bad length 1073741824"},
      {"stride", 4, kStride, 4, "non-zero stride 0x00000004"},
      {"GPLEV0 destination", 3, kDst, 0x7E200034, "unknown destination 0x7e200034"},
      {"RAM destination", 0, kDst, 0xC0001000, "unknown destination 0xc0001000"},
      {"unpaced FIFO write", 2, kInfo, kTiGpioWrite,
       "write to PWM FIF1 not paced by DREQ 5 (TI 0x04000008)"},
      {"FIFO write on the PCM request line", 4, kInfo, kTiPacedPcm,
       "write to PWM FIF1 not paced by DREQ 5 (TI 0x04020048)"},
      {"GPIO write paced", 3, kInfo, kTiPacedPwm,
       "GPIO write waits for a data request (TI 0x04050048)"},
      {"2D mode", 0, kInfo, kTiGpioWrite | 0x2, "2D mode (TI 0x0400000a)"},
      {"source ignored", 0, kInfo, kTiGpioWrite | 0x800,
       "unsupported transfer information 0x04000808"},
      {"chain ends", 7, kNext, 0, "chain ends (NEXTCONBK 0)"},
      {"misaligned mask word", 3, kSrc, 0xC0000002u | 0x3C002000u,
       "mask word 0xfc002002 not 4-byte aligned"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one ring, so the good word is kept and put back; otherwise the damage of one
    // case would still be there in the next.
    const uint32_t saved = ring_->BlockWord(c.block, c.word);
    ring_->SetBlockWord(c.block, c.word, c.value);
    EXPECT_EQ(Wave(), std::string("error malformed ring: ") + c.reason + At(c.block));
    ring_->SetBlockWord(c.block, c.word, saved);
  }
  EXPECT_EQ(Wave().rfind("ok ", 0), 0u) << "every corruption was undone";
}

TEST_F(DmaMalformedRingTest, MisalignedNextBlock) {
  // The reply names two addresses: the bad target, and block 2, which holds the pointer to it.
  ring_->SetBlockWord(2, kNext, ring_->BlockBus(3) + 4);
  EXPECT_EQ(Wave(), "error malformed ring: control block " + HexWord(ring_->BlockBus(3) + 4) +
                        " not 32-byte aligned" + At(2));
}

TEST_F(DmaMalformedRingTest, NextBlockOutsideMemory) {
  ring_->SetBlockWord(6, kNext, kNowhere);
  EXPECT_EQ(Wave(), "error block outside memory at 0xdfffffe0");
}

TEST_F(DmaMalformedRingTest, FirstBlockOutsideMemory) {
  memory_.PokeRegister(ChannelRegisterOffset(kChannel) + 4, kNowhere);
  EXPECT_EQ(Wave(), "error block outside memory at 0xdfffffe0");
}

TEST_F(DmaMalformedRingTest, MaskWordOutsideMemory) {
  ring_->SetBlockWord(3, kSrc, kNowhere);
  EXPECT_EQ(Wave(), "error source outside memory at 0xdfffffe0" + At(3));
}

TEST_F(DmaMalformedRingTest, RingThatNeverReturnsToItsFirstBlock) {
  // The last block leads back to the second: the controller loops without the first.
  ring_->SetBlockWord(ring_->Blocks() - 1, kNext, ring_->BlockBus(1));
  // Blocks 1 to 251 go round without meeting block 0 again, so only the limit of 2097152 (2^21)
  // blocks ends the walk.
  EXPECT_EQ(Wave(), "error malformed ring: does not close on its first block " +
                        HexWord(ring_->FirstBlockBus()) + " within 2097152 blocks");
}

TEST_F(DmaMalformedRingTest, RingWithoutPacedWrites) {
  // A single set block pointing at itself runs flat out: there is no step.
  ring_->SetBlockWord(0, kNext, ring_->FirstBlockBus());
  // Block 0 closes on itself at once, so the ring counts as closed and the lack of a pacing write
  // is what is left to report.
  EXPECT_EQ(Wave(), "error malformed ring: no paced write, the ring never waits");
}

TEST_F(DmaMalformedRingTest, MisalignedFirstBlock) {
  memory_.PokeRegister(ChannelRegisterOffset(kChannel) + 4, ring_->FirstBlockBus() + 8);
  EXPECT_EQ(Wave(), "error malformed ring: first control block " +
                        HexWord(ring_->FirstBlockBus() + 8) + " not 32-byte aligned");
}

TEST_F(DmaMalformedRingTest, RingPacedByBothPeripherals) {
  // Destination and transfer information change together, because a FIFO write with the other
  // peripheral's request line is refused for that mismatch. Block 2 still paces by PWM, so the
  // conflict appears at block 4.
  ring_->SetBlockWord(4, kDst, kBusPcmFifoA);
  ring_->SetBlockWord(4, kInfo, kTiPacedPcm);
  EXPECT_EQ(Wave(), "error malformed ring: ring paced by both PWM and PCM" + At(4));
}

}  // namespace
}  // namespace qnhwsim::dma::testing
