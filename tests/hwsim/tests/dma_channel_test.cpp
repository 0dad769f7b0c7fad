// Channel states, the dma-status and dma-wave command forms, and the exit report of the DMA model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dma/dma_commands.h"
#include "dma/dma_model.h"
#include "dma_engine_ring.h"
#include "dma_reply_fields.h"

namespace qnhwsim::dma::testing {
namespace {

using Words = std::vector<std::string>;

// Builds a DMA ring in fake memory and checks the text that the dma commands and the exit report
// give for it. EngineRing writes control blocks and registers into memory_, DmaModel works on that
// same memory_, and Run passes split command words to the model and returns the reply. The
// fixture's ring has 100 steps of 10 us, with GPIO 4 in slot 0 at width 25, which is where the
// repeated on=25 comes from. No channel is active until a test starts one or pokes its registers.
class DmaChannelTest : public ::testing::Test {
 protected:
  DmaChannelTest() {
    EngineRingConfig config;
    config.steps = 100;
    ring_ = std::make_unique<EngineRing<FakeMemory>>(memory_, config);
    ring_->StartPacing(10);
    ring_->AddPin(0, 4);
    ring_->SetWidth(0, 25);
  }

  // A command the DMA model does not handle comes back as a marker text, so the tables below can
  // expect it like an ordinary reply.
  std::string Run(const Words& words) {
    const std::optional<std::string> reply = RunDmaCommand(model_, words);
    return reply ? *reply : "(not a dma command)";
  }
  std::string Conblk() const { return HexWord(ring_->FirstBlockBus()); }

  // Declared first because model_ and ring_ are both built on it: members are constructed in this
  // order and destroyed in reverse.
  FakeMemory memory_;
  DmaModel model_{memory_};
  std::unique_ptr<EngineRing<FakeMemory>> ring_;
};

struct StateCase {
  uint32_t cs;
  // False puts 0 in the block address register, which makes an active channel report no-block.
  bool withBlock;
  bool runs;
  const char* status;  // dma-status fields after the channel number
};

TEST_F(DmaChannelTest, StateComesFromResetActiveAndTheFirstBlock) {
  // Bit 31 is RESET and bit 0 is ACTIVE. 0x10880000 differs from the running value 0x10880001 only
  // in bit 0 and is stopped, and 0x00000006 has other bits set but not that one.
  const StateCase cases[] = {
      {0x10880001, true, true, "active=1 state=active cs=0x10880001"},
      {0x00000001, true, true, "active=1 state=active cs=0x00000001"},
      {0x80000000, true, false, "active=0 state=reset cs=0x80000000"},
      // RESET wins over ACTIVE in the same write.
      {0x90880001, true, false, "active=0 state=reset cs=0x90880001"},
      {0x00000006, true, false, "active=0 state=stopped cs=0x00000006"},
      {0x10880000, true, false, "active=0 state=stopped cs=0x10880000"},
      {0x10880001, false, false, "active=0 state=no-block cs=0x10880001"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.status);
    const uint32_t conblk = c.withBlock ? ring_->FirstBlockBus() : 0;
    // The block address, at offset 4, goes in before the control word, so the new control word is
    // never paired with the previous row's address.
    memory_.PokeRegister(ChannelRegisterOffset(9) + 4, conblk);
    memory_.PokeRegister(ChannelRegisterOffset(9), c.cs);
    EXPECT_EQ(Run({"dma-status", "9"}),
              std::string("ok channel=9 ") + c.status + " conblk=" + HexWord(conblk));
    const std::string wave = Run({"dma-wave", "9", "4"});
    if (c.runs) {
      EXPECT_EQ(wave.rfind("ok on=25 ", 0), 0u) << wave;
    } else {
      EXPECT_EQ(wave, "error not active");
    }
  }
}

TEST_F(DmaChannelTest, ResetStopsARunningChannel) {
  ring_->StartChannel(14);
  // Shows the channel running first, so the error further down can only come from the reset.
  ASSERT_EQ(Run({"dma-wave", "14", "4"}).rfind("ok on=25 ", 0), 0u);
  ring_->ResetChannel(14);
  EXPECT_EQ(Run({"dma-wave", "14"}), "error not active");
  // The block address survives the reset: conblk still names the ring's first block.
  EXPECT_EQ(Run({"dma-status", "14"}),
            "ok channel=14 active=0 state=reset cs=0x80000000 conblk=" + Conblk());
}

TEST_F(DmaChannelTest, EachChannelReadsItsOwnRegisters) {
  // Channels 0 to 14 are 0x100 apart from 0x7000; channel 15 sits at 0xE05000.
  for (int channel : {0, 1, 7, 14, 15}) {
    SCOPED_TRACE(channel);
    ring_->StartChannel(channel);
    for (int other = 0; other < 16; ++other) {
      // All 16 channels are read while one runs, so a register offset shared by two channels would
      // show up as a second active one.
      const std::string status = Run({"dma-status", std::to_string(other)});
      EXPECT_EQ(status.find("active=1") != std::string::npos, other == channel) << status;
    }
    // Without this the channel would still be active in the next round and fail the check there.
    ring_->ResetChannel(channel);
  }
}

TEST_F(DmaChannelTest, CommandFormsAndTheirErrors) {
  // GPIO 4 is high for 25 of 100 steps, so the high form answers 25 and the low form 75; leaving
  // the level out means high. Channel and GPIO numbers may be decimal or hex, so 0xe is channel
  // 14, but trailing letters as in 1x are refused.
  ring_->StartChannel(14);
  const struct {
    Words words;
    const char* reply;  // exact, or a prefix when it ends in a space
  } cases[] = {
      {{"dma-status"}, "error usage: dma-status CH"},
      {{"dma-status", "14", "4"}, "error usage: dma-status CH"},
      {{"dma-status", "16"}, "error bad channel 16 (0 to 15)"},
      {{"dma-status", "-1"}, "error bad channel -1 (0 to 15)"},
      {{"dma-status", "1x"}, "error bad channel 1x (0 to 15)"},
      {{"dma-status", ""}, "error bad channel  (0 to 15)"},
      {{"dma-status", "0xe"}, "ok channel=14 active=1 "},
      {{"dma-status", "0XE"}, "ok channel=14 active=1 "},
      {{"dma-wave"}, "error usage: dma-wave CH [GPIO [high|low]]"},
      {{"dma-wave", "14", "4", "low", "x"}, "error usage: dma-wave CH [GPIO [high|low]]"},
      {{"dma-wave", "14", "4", "middle"}, "error usage: dma-wave CH [GPIO [high|low]]"},
      {{"dma-wave", "14", "54"}, "error bad gpio 54 (0 to 53)"},
      {{"dma-wave", "14", "0x4"}, "ok on=25 "},
      {{"dma-wave", "14", "4", "high"}, "ok on=25 "},
      {{"dma-wave", "14", "4", "low"}, "ok on=75 "},
      {{"dma-wave", "20"}, "error bad channel 20 (0 to 15)"},
      {{"dma-waves", "14"}, "(not a dma command)"},
      {{"gpio-set", "4", "1"}, "(not a dma command)"},
  };
  for (const auto& c : cases) {
    const std::string expected = c.reply;
    const std::string reply = Run(c.words);
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    // The space that marks a prefix also ends the last value, so `on=25 ` does not match a reply
    // of on=250.
    if (expected.back() == ' ') {
      EXPECT_EQ(reply.rfind(expected, 0), 0u) << reply;
    } else {
      EXPECT_EQ(reply, expected);
    }
  }
}

TEST_F(DmaChannelTest, LineReplyHasEveryField) {
  ring_->StartChannel(14);
  // Slot 0 starts at step 0, so width 25 ends at 25, and 100 steps of 10 us make the 1000 us
  // cycle.
  EXPECT_EQ(Run({"dma-wave", "14", "4"}),
            "ok on=25 cycle=100 us=1000 step_us=10 start=0 end=25 pulses=1 fsel=0 driven=1");
  // No slot drives GPIO 6, so the reply says driven=0 and leaves out on, start, end and pulses.
  EXPECT_EQ(Run({"dma-wave", "14", "6"}), "ok driven=0 cycle=100 us=1000 step_us=10 fsel=0");
}

TEST_F(DmaChannelTest, ReportListsChannelsThatWereUsed) {
  // Pacing and pins are already set up by the fixture, which does not count as using a channel.
  EXPECT_TRUE(DmaReportLines(model_).empty());
  ring_->StartChannel(14);
  // Started after channel 14 but expected before it: the lines go by channel number, and a channel
  // that was reset stays listed.
  ring_->StartChannel(3);
  ring_->ResetChannel(3);
  const std::vector<std::string> expected = {
      "dma-channel channel=3 active=0 state=reset cs=0x80000000 conblk=" + Conblk(),
      "dma-channel channel=14 active=1 state=active cs=0x10880001 conblk=" + Conblk(),
  };
  EXPECT_EQ(DmaReportLines(model_), expected);
}

// Values are rounded to three decimals and then lose their trailing zeros: 989.5833333 gives
// 989.583, while 20000.0000001 rounds to 20000.000 and prints as 20000.
TEST(DmaFormatUsTest, WholeOrUpToThreeDecimals) {
  const struct {
    double us;
    const char* text;
  } cases[] = {
      {10240, "10240"},
      {5, "5"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333"},
      {20000.0000001, "20000"},
      {989.5833333, "989.583"},
      {0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUs(c.us), c.text) << c.us;
  }
}

}  // namespace
}  // namespace qnhwsim::dma::testing
