// Step times the DMA model derives from the pacing peripheral and its clock, and the setups it
// refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dma/dma_commands.h"
#include "dma/dma_model.h"
#include "dma_engine_ring.h"
#include "dma_reply_fields.h"

namespace qnhwsim::dma::testing {
namespace {

// Checks how the model turns pacing registers into a step time, and which register values it
// refuses. Both tests run a table of cases, each with its own memory and ring: StartPacing writes
// a working 5 us setup, then the case overwrites registers, so that order must stay. The timing
// test reads step_us, cycle_us and steps from an accepted reply. The refusal test first needs an
// accepted reply from the plain setup and then compares the full error text after one register
// write.
constexpr int kChannel = 14;
// With 1000 steps a cycle in microseconds is 1000 times the step, which makes the expected pairs
// easy to check.
constexpr int kSteps = 1000;

// Register offsets from the peripheral base.
constexpr uint32_t kPwmCtl = 0x20C000;
constexpr uint32_t kPwmDmac = 0x20C008;
constexpr uint32_t kPwmRng1 = 0x20C010;
constexpr uint32_t kPcmCsA = 0x203000;
constexpr uint32_t kPcmModeA = 0x203008;
constexpr uint32_t kPcmTxcA = 0x203010;
constexpr uint32_t kCmPcmCtl = 0x101098;
constexpr uint32_t kCmPcmDiv = 0x10109C;
constexpr uint32_t kCmPwmCtl = 0x1010A0;
constexpr uint32_t kCmPwmDiv = 0x1010A4;

// Builds a clock divisor register: the password in the top byte, the integer part from bit 12 and
// the fraction in 4096ths below it. Divisor(500, 2048) stands for 500.5. The fraction must stay
// below 4096 or it runs into the integer part.
constexpr uint32_t Divisor(uint32_t integer, uint32_t fraction = 0) {
  return 0x5A000000 | (integer << 12) | fraction;
}

struct RegisterWrite {
  uint32_t offset;
  uint32_t value;
};

// Expected times are text, because they are compared with the reply fields as printed, rounding
// included.
struct TimingCase {
  const char* name;
  bool pi4;
  EnginePacing pacing;
  std::vector<RegisterWrite> registers;  // written over the engine's own setup
  const char* stepUs;
  const char* cycleUs;
};

std::string RunWave(const DmaModel& model) {
  return *RunDmaCommand(model, {"dma-wave", std::to_string(kChannel)});
}

TEST(DmaPacingTest, StepTimeFollowsRangeFrameAndClock) {
  const TimingCase cases[] = {
      {"PWM, PLLD / 500, range 5", false, EnginePacing::kPwm, {}, "5", "5000"},
      {"PWM on a Pi 4, PLLD / 750, range 5", true, EnginePacing::kPwm, {}, "5", "5000"},
      {"PWM, PLLD / 250", false, EnginePacing::kPwm, {{kCmPwmDiv, Divisor(250)}}, "2.5", "2500"},
      {"PWM, range 20", false, EnginePacing::kPwm, {{kPwmRng1, 20}}, "20", "20000"},
      {"PWM, oscillator 19.2 MHz / 192",
       false,
       EnginePacing::kPwm,
       {{kCmPwmCtl, 0x5A000011}, {kCmPwmDiv, Divisor(192)}, {kPwmRng1, 1}},
       "10",
       "10000"},
      {"PWM, oscillator 19.2 MHz / 19",
       false,
       EnginePacing::kPwm,
       {{kCmPwmCtl, 0x5A000011}, {kCmPwmDiv, Divisor(19)}, {kPwmRng1, 1}},
       "0.99",
       "989.583"},
      {"PWM on a Pi 4, oscillator 54 MHz / 54",
       true,
       EnginePacing::kPwm,
       {{kCmPwmCtl, 0x5A000011}, {kCmPwmDiv, Divisor(54)}, {kPwmRng1, 3}},
       "3",
       "3000"},
      {"PWM, fractional divisor 500.5 with MASH 1",
       false,
       EnginePacing::kPwm,
       {{kCmPwmCtl, 0x5A000216}, {kCmPwmDiv, Divisor(500, 2048)}, {kPwmRng1, 2}},
       "2.002",
       "2002"},
      {"PWM, fraction ignored without MASH",
       false,
       EnginePacing::kPwm,
       {{kCmPwmDiv, Divisor(500, 2048)}},
       "5",
       "5000"},
      {"PCM, frame of 5 clocks", false, EnginePacing::kPcm, {}, "5", "5000"},
      {"PCM on a Pi 4", true, EnginePacing::kPcm, {}, "5", "5000"},
      {"PCM, frame of 40 clocks",
       false,
       EnginePacing::kPcm,
       {{kPcmModeA, 39u << 10}},
       "40",
       "40000"},
      {"PCM, two channels take two words a frame",
       false,
       EnginePacing::kPcm,
       {{kPcmTxcA, 0x40004000}, {kPcmModeA, 9u << 10}},
       "5",
       "5000"},
      {"PCM, two channels packed in one word",
       false,
       EnginePacing::kPcm,
       {{kPcmTxcA, 0x40004000}, {kPcmModeA, (9u << 10) | (1u << 24)}},
       "10",
       "10000"},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMemory memory(c.pi4 ? Pi4Profile() : Pi3Profile());
    EngineRingConfig config;
    config.steps = kSteps;
    config.pacing = c.pacing;
    EngineRing ring(memory, config);
    ring.StartPacing(5);
    // These writes replace values from StartPacing; registers a case does not list keep the
    // engine's setup.
    for (const RegisterWrite& s : c.registers) {
      memory.PokeRegister(s.offset, s.value);
    }
    ring.StartChannel(kChannel);
    const DmaModel model(memory);
    const auto fields = ReplyFields(RunWave(model));
    // An error reply yields no fields, and at() below would throw on the missing keys. Stopping
    // here prints the reply itself instead.
    ASSERT_FALSE(fields.empty()) << RunWave(model);
    EXPECT_EQ(fields.at("step_us"), c.stepUs);
    EXPECT_EQ(fields.at("cycle_us"), c.cycleUs);
    EXPECT_EQ(fields.at("steps"), std::to_string(kSteps));
  }
}

struct RefusalCase {
  const char* name;
  EnginePacing pacing;
  RegisterWrite setup;
  const char* reply;
};

// Most cases drop a single condition from the working setup. CTL 0x5A000006 still selects PLLD but
// lacks the enable bit 0x10; CS_A 0x219 is the working 0x21D without the transmit bit 0x4, and
// 0x1D is the same value without the DMA request bit 0x200. Fake registers keep the password byte
// as written, which lets the model tell when it was left out.
TEST(DmaPacingTest, PacingThatNeverRequestsDataIsAnError) {
  const RefusalCase cases[] = {
      {"PWM off",
       EnginePacing::kPwm,
       {kPwmCtl, 0},
       "error pacing: PWM channel 1 not enabled on its FIFO (CTL 0x00000000)"},
      {"PWM not on its FIFO",
       EnginePacing::kPwm,
       {kPwmCtl, 0x1},
       "error pacing: PWM channel 1 not enabled on its FIFO (CTL 0x00000001)"},
      {"PWM DMA off",
       EnginePacing::kPwm,
       {kPwmDmac, 0x0F0F},
       "error pacing: PWM DMA requests off (DMAC 0x00000f0f)"},
      {"PWM range 0", EnginePacing::kPwm, {kPwmRng1, 0}, "error pacing: PWM RNG1 is 0"},
      {"PWM clock without password",
       EnginePacing::kPwm,
       {kCmPwmCtl, 0x16},
       "error pacing: PWM clock written without the password (CTL 0x00000016, DIV 0x5a1f4000)"},
      {"PWM clock stopped",
       EnginePacing::kPwm,
       {kCmPwmCtl, 0x5A000006},
       "error pacing: PWM clock not enabled (CTL 0x5a000006)"},
      {"PWM clock from PLLA",
       EnginePacing::kPwm,
       {kCmPwmCtl, 0x5A000014},
       "error pacing: PWM clock source 4 not modelled"},
      {"PWM divisor 0",
       EnginePacing::kPwm,
       {kCmPwmDiv, 0x5A000000},
       "error pacing: PWM clock divisor 0 (DIV 0x5a000000)"},
      {"PCM transmitter off",
       EnginePacing::kPcm,
       {kPcmCsA, 0x219},
       "error pacing: PCM transmitter not running with DMA requests (CS_A 0x00000219)"},
      {"PCM without DMA requests",
       EnginePacing::kPcm,
       {kPcmCsA, 0x1D},
       "error pacing: PCM transmitter not running with DMA requests (CS_A 0x0000001d)"},
      {"PCM bit clock from outside",
       EnginePacing::kPcm,
       {kPcmModeA, (4u << 10) | (1u << 23)},
       "error pacing: PCM clock or frame sync is an input (MODE_A 0x00801000)"},
      {"PCM no transmit channel",
       EnginePacing::kPcm,
       {kPcmTxcA, 0},
       "error pacing: no PCM transmit channel enabled (TXC_A 0x00000000)"},
      {"PCM clock stopped",
       EnginePacing::kPcm,
       {kCmPcmCtl, 0x5A000006},
       "error pacing: PCM clock not enabled (CTL 0x5a000006)"},
      {"PCM divisor without password",
       EnginePacing::kPcm,
       {kCmPcmDiv, 0x1F4000},
       "error pacing: PCM clock written without the password (CTL 0x5a000016, DIV 0x001f4000)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMemory memory;
    EngineRingConfig config;
    config.steps = kSteps;
    config.pacing = c.pacing;
    EngineRing ring(memory, config);
    ring.StartPacing(5);
    ring.StartChannel(kChannel);
    const DmaModel model(memory);
    // Shows that the ring and pacing are accepted beforehand, so the error below can only come
    // from the one register written next.
    ASSERT_EQ(RunWave(model).rfind("ok ", 0), 0u) << RunWave(model);
    memory.PokeRegister(c.setup.offset, c.setup.value);
    EXPECT_EQ(RunWave(model), c.reply);
  }
}

}  // namespace
}  // namespace qnhwsim::dma::testing
