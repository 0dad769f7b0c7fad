// PWM pins on a channel in plain memory: slots, GPIO set-up, mask edits, setters and their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "dma_pwm_pin.h"
#include "local_channel.h"

// The controller reads the mask words while the CPU edits them: every load and store must
// reach memory, in program order, whatever the optimiser makes of the loops around them.
static_assert(std::is_volatile_v<std::remove_pointer_t<decltype(wpp::DmaChannel::turnoff_mask)>>,
              "clear masks are written through volatile");
// The pointer is removed first because the words pointed to have to be volatile; a volatile
// pointer to ordinary words would not satisfy this.
static_assert(std::is_volatile_v<std::remove_pointer_t<decltype(wpp::DmaChannel::turnon_mask)>>,
              "set masks are written through volatile");

namespace {

using dmatest::Config;
using dmatest::LocalChannel;

// Indexes of 32-bit words in gpioRegs, not byte offsets. The set and clear words hold one bit per
// GPIO.
constexpr int kFsel0Word = 0;
constexpr int kGpset0Word = 7;
constexpr int kGpclr0Word = 10;

// Reads the function field of a GPIO: ten GPIOs share a word, three bits each. GPIO 13 is in word
// 1 at shift 9. The tests use 0 for input, 1 for output and 4 for ALT0.
uint32_t Function(const LocalChannel& lc, int gpio) {
  return (lc.gpioRegs[gpio / 10] >> (gpio % 10 * 3)) & 7u;
}

class PwmPinTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  LocalChannel lc;
};

// A new pin has to be quiet from the start: its former function is saved, the off level is driven,
// and each step of the cycle clears it until a width is set.
TEST_F(PwmPinTest, CreatePinTakesLowestSlotMakesOutputAtOffLevelAndHoldsItOff) {
  lc.gpioRegs[kFsel0Word] = 04u << 12;  // GPIO 4 in ALT0 before
  auto pin = lc.Pin(4);
  EXPECT_EQ(pin->slotIndex, 0);
  EXPECT_EQ(pin->gpiomode, 4u);
  EXPECT_EQ(Function(lc, 4), 1u);
  // The registers are plain memory here, so a write to the clear word stays readable and shows
  // which level was driven.
  EXPECT_EQ(lc.gpioRegs[kGpclr0Word], 1u << 4);
  EXPECT_EQ(lc.gpioRegs[kGpset0Word], 0u);
  for (int i = 0; i < 2048; ++i)
    ASSERT_TRUE(lc.Cleared(i, 4)) << i;
  EXPECT_EQ(lc.ch->turnon_mask[0], 0u);
  EXPECT_EQ(lc.ch->pins[0], pin);

  auto second = lc.Pin(5);
  EXPECT_EQ(second->slotIndex, 1);
}

// With an inverted channel the off level goes through the set register, and the clear register
// must stay untouched.
TEST(PwmPinInvertedTest, OffLevelIsHigh) {
  LocalChannel lc(Config(10240, 5, true));
  lc.Pin(17);
  EXPECT_EQ(lc.gpioRegs[kGpset0Word], 1u << 17);
  EXPECT_EQ(lc.gpioRegs[kGpclr0Word], 0u);
}

TEST_F(PwmPinTest, InitialWidthFromTheConfiguration) {
  auto pin = lc.Pin(6, 1024);
  EXPECT_EQ(pin->servowidth, 1024);
  // Checks the waveform as well as the recorded width, since servowidth alone would not show wrong
  // masks.
  EXPECT_EQ(dmatest::RunRing(lc).OnSteps(6), 1024);
}

// Slot 1 starts at step 170, so a width of 100 covers steps 170 to 269. The steps on either side
// must keep their clear bit, or the pulse would be too long.
TEST_F(PwmPinTest, WideningOnSlotOneClearsItsSteps) {
  lc.Pin(20);
  auto pin = lc.Pin(4);
  ASSERT_EQ(pin->slotIndex, 1);
  pin->SetByWidth(100);
  EXPECT_TRUE(lc.Cleared(169, 4));
  for (int i = 170; i <= 269; ++i)
    ASSERT_FALSE(lc.Cleared(i, 4)) << i;
  EXPECT_TRUE(lc.Cleared(270, 4));
  EXPECT_EQ(lc.ch->turnon_mask[1], 1u << 4);
  EXPECT_EQ(lc.ch->turnon_mask[0], 0u) << "the other slot's set mask changed";
}

// The last slot starts at 1870, which leaves 178 steps in the cycle. A width of 300 therefore
// continues over steps 0 to 121 of the next one.
TEST_F(PwmPinTest, PulseOfTheLastSlotWrapsIntoTheNextCycle) {
  // GPIOs 20 to 30 occupy slots 0 to 10, which leaves slot 11 for the pin under test.
  for (int k = 0; k < 11; ++k)
    lc.Pin(20 + k);
  auto pin = lc.Pin(4);
  ASSERT_EQ(pin->slotIndex, 11);
  pin->SetByWidth(300);
  for (int i = 0; i < 2048; ++i) {
    const bool inPulse = i >= 1870 || i <= 121;
    ASSERT_EQ(lc.Cleared(i, 4), !inPulse) << i;
  }
}

// Going from 300 to 100 has to put the clear bit back in steps 100 to 299; if it stayed missing,
// the pin would remain on after the shorter pulse.
TEST_F(PwmPinTest, NarrowingRestoresTheClearMasks) {
  auto pin = lc.Pin(4);
  pin->SetByWidth(300);
  pin->SetByWidth(100);
  for (int i = 0; i < 2048; ++i)
    ASSERT_EQ(lc.Cleared(i, 4), i >= 100) << i;
  EXPECT_EQ(pin->servowidth, 100);
}

// The two extremes: at full width no step may clear the pin, and at width 0 its set bit must go as
// well, otherwise the pin would be switched on at its slot start.
TEST_F(PwmPinTest, FullAndZeroWidth) {
  auto pin = lc.Pin(4);
  pin->SetByWidth(2048);
  for (int i = 0; i < 2048; ++i)
    ASSERT_FALSE(lc.Cleared(i, 4)) << i;
  EXPECT_EQ(lc.ch->turnon_mask[0], 1u << 4);
  pin->SetByWidth(0);
  for (int i = 0; i < 2048; ++i)
    ASSERT_TRUE(lc.Cleared(i, 4)) << i;
  EXPECT_EQ(lc.ch->turnon_mask[0], 0u);
}

// All pins share the same mask words, so an edit may change only the pin's own bit. The pulse of b
// covers steps 170 to 869, which the full-width pulse of a first overlaps and then leaves.
TEST_F(PwmPinTest, OtherPinsBitsAreLeftAlone) {
  auto a = lc.Pin(4);
  auto b = lc.Pin(5);
  a->SetByWidth(2048);
  b->SetByWidth(700);
  a->SetByWidth(3);
  const dmatest::Waveform w = dmatest::RunRing(lc);
  EXPECT_EQ(w.OnSteps(4), 3);
  EXPECT_EQ(w.OnSteps(5), 700);
}

// set is a plain function pointer, so the lambdas in the list cannot capture anything. name
// becomes part of the test name and must be unique, with only letters, digits and underscores.
struct SetterCase {
  const char* name;
  void (*set)(wpp::PwmPin&);
  int width;
};

void PrintTo(const SetterCase& c, std::ostream* os) {
  *os << c.name;
}

class PwmPinSetterTest : public testing::TestWithParam<SetterCase> {};

TEST_P(PwmPinSetterTest, GivesWidth) {
  LocalChannel lc;
  auto pin = lc.Pin(4);
  GetParam().set(*pin);
  EXPECT_EQ(pin->servowidth, GetParam().width);
  EXPECT_EQ(dmatest::RunRing(lc).OnSteps(4), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, PwmPinSetterTest,
    testing::Values(SetterCase{"Pct50", [](wpp::PwmPin& p) { p.SetByPercentage(50.0f); }, 1024},
                    SetterCase{"Pct33_3", [](wpp::PwmPin& p) { p.SetByPercentage(33.3f); }, 681},
                    SetterCase{"Pct0_1", [](wpp::PwmPin& p) { p.SetByPercentage(0.1f); }, 2},
                    SetterCase{"Pct100", [](wpp::PwmPin& p) { p.SetByPercentage(100.0f); }, 2048},
                    SetterCase{"PctNaN",
                               [](wpp::PwmPin& p) {
                                 // Starts from a width other than 0, so the expected 0 has to come
                                 // from the NaN call and not from the pin's initial state.
                                 p.SetByWidth(10);
                                 p.SetByPercentage(std::numeric_limits<float>::quiet_NaN());
                               },
                               0},
                    SetterCase{"Us10240", [](wpp::PwmPin& p) { p.SetByActiveTimeUs(10240); }, 2048},
                    SetterCase{"Us7", [](wpp::PwmPin& p) { p.SetByActiveTimeUs(7); }, 1},
                    SetterCase{"Us4", [](wpp::PwmPin& p) { p.SetByActiveTimeUs(4); }, 0},
                    SetterCase{"Width2048", [](wpp::PwmPin& p) { p.SetByWidth(2048); }, 2048}),
    [](const testing::TestParamInfo<SetterCase>& i) { return std::string(i.param.name); });

// message is a regular expression, so characters such as ? and * in the expected text need
// escaping.
struct FatalCase {
  const char* name;
  void (*act)(LocalChannel&);
  const char* message;
};

void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

class PwmPinFatalTest : public testing::TestWithParam<FatalCase> {
 protected:
  // The threadsafe style runs the test binary again for each death test instead of carrying on in
  // a plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The channel is created inside the statement, so it exists only in the child process that is
// expected to die. The anchors demand that the message is all the child writes to stderr.
TEST_P(PwmPinFatalTest, EndsTheProcessWithStatus1) {
  EXPECT_EXIT(
      {
        LocalChannel lc;
        GetParam().act(lc);
      },
      testing::ExitedWithCode(1), std::string("^") + GetParam().message + "$");
}

// Deactivation takes the pin out of the channel's slot table; the local shared pointer keeps the
// object alive for the setter call that follows.
void DeactivateThen(LocalChannel& lc, void (*set)(wpp::PwmPin&)) {
  auto pin = lc.Pin(4);
  pin->DeactivatePin();
  set(*pin);
}

// Most limits are tried just past the edge: width 2049 of 2048 steps, 10241 us of a 10240 us
// cycle, GPIO 54 after the last valid 53. In the timing cases the construction of the second
// channel is what ends the process.
INSTANTIATE_TEST_SUITE_P(
    Limits, PwmPinFatalTest,
    testing::Values(
        FatalCase{"Width2049", [](LocalChannel& lc) { lc.Pin(4)->SetByWidth(2049); },
                  "width out of range"},
        FatalCase{"WidthMinus1", [](LocalChannel& lc) { lc.Pin(4)->SetByWidth(-1); },
                  "width out of range"},
        FatalCase{"Pct100_5", [](LocalChannel& lc) { lc.Pin(4)->SetByPercentage(100.5f); },
                  "pct out of range"},
        FatalCase{"PctNegative", [](LocalChannel& lc) { lc.Pin(4)->SetByPercentage(-0.1f); },
                  "pct out of range"},
        FatalCase{"Us10241", [](LocalChannel& lc) { lc.Pin(4)->SetByActiveTimeUs(10241); },
                  "timeInUs out of range"},
        FatalCase{"UsNegative", [](LocalChannel& lc) { lc.Pin(4)->SetByActiveTimeUs(-1); },
                  "timeInUs out of range"},
        FatalCase{
            "WidthAfterDeactivate",
            [](LocalChannel& lc) { DeactivateThen(lc, [](wpp::PwmPin& p) { p.SetByWidth(1); }); },
            "already deactivated\\?"},
        FatalCase{"PctAfterDeactivate",
                  [](LocalChannel& lc) {
                    // 1 is a valid percentage, so the range check cannot be what ends the process;
                    // the same holds for the 1 used with the other two setters.
                    DeactivateThen(lc, [](wpp::PwmPin& p) { p.SetByPercentage(1); });
                  },
                  "already deactivated\\?"},
        FatalCase{"UsAfterDeactivate",
                  [](LocalChannel& lc) {
                    DeactivateThen(lc, [](wpp::PwmPin& p) { p.SetByActiveTimeUs(1); });
                  },
                  "already deactivated\\?"},
        FatalCase{"ThirteenthPin",
                  [](LocalChannel& lc) {
                    // GPIOs 0 to 12 are all valid numbers, so the thirteenth call fails for want
                    // of a slot and not because of its GPIO.
                    for (int k = 0; k < 13; ++k)
                      lc.Pin(k);
                  },
                  "run out of availabel slots"},
        FatalCase{"InitialWidthPastTheCycle", [](LocalChannel& lc) { lc.Pin(4, 2049); },
                  "width out of range"},
        FatalCase{"NegativeInitialWidth", [](LocalChannel& lc) { lc.Pin(4, -5); },
                  "width out of range"},
        FatalCase{"GpioPastTheChip", [](LocalChannel& lc) { lc.Pin(54); }, "gpio out of range"},
        FatalCase{"NegativeGpio", [](LocalChannel& lc) { lc.Pin(-1); }, "gpio out of range"},
        FatalCase{"BadStep", [](LocalChannel&) { LocalChannel bad(Config(10240, 1)); },
                  "Invalid step-size specified"},
        FatalCase{"BadCycle", [](LocalChannel&) { LocalChannel bad(Config(999, 5)); },
                  "Invalid cycle-time specified"},
        FatalCase{"NotAMultiple", [](LocalChannel&) { LocalChannel bad(Config(1001, 2)); },
                  "cycle-time is not a multiple of step-size"},
        FatalCase{"TooFewSteps", [](LocalChannel&) { LocalChannel bad(Config(1000, 20)); },
                  "cycle-time must be at least 100 \\* step-size"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

TEST_F(PwmPinTest, TwelvePinsFillEverySlot) {
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(lc.Pin(k)->slotIndex, k);
}

// Deactivation removes the set bit and the clear bits alike, so the ring no longer writes the pin
// in either direction. The slot becomes free, while the other pin's waveform must go on unchanged.
TEST_F(PwmPinTest, DeactivatedPinFreesItsSlotAndLeavesTheMasks) {
  auto a = lc.Pin(4, 500);
  auto b = lc.Pin(5, 10);
  a->DeactivatePin();
  EXPECT_EQ(a->slotIndex, -1);
  EXPECT_EQ(lc.ch->pins[0], nullptr);
  EXPECT_EQ(lc.ch->turnon_mask[0], 0u);
  // No clear bit may remain: a later user of this GPIO would otherwise be pulled to the off level
  // on each cycle.
  for (int i = 0; i < 2048; ++i)
    ASSERT_FALSE(lc.Cleared(i, 4)) << i;
  EXPECT_EQ(a->ch, lc.ch) << "the pin keeps its channel";
  a->DeactivatePin();  // second call does nothing
  EXPECT_EQ(a->slotIndex, -1);
  EXPECT_EQ(dmatest::RunRing(lc).OnSteps(5), 10);

  // Slot 1 is still taken and slots 2 to 11 were never used, so getting slot 0 shows that the
  // search starts from the bottom again.
  auto c = lc.Pin(6);
  EXPECT_EQ(c->slotIndex, 0) << "lowest free slot first";
}

// The controller stops writing a deactivated pin, so the engine leaves it at the off level
// itself: a pin dropped at full width must not stay on.
TEST(PwmPinOffLevelTest, DeactivationDrivesTheOffLevel) {
  for (const bool invert : {false, true}) {
    SCOPED_TRACE(invert ? "inverted" : "plain");
    LocalChannel lc(Config(10240, 5, invert));
    auto pin = lc.Pin(4, 2048);
    // Creating the pin already wrote its off level to one of these words. Both are zeroed so that
    // the checks below see only what the deactivation writes.
    lc.gpioRegs[kGpset0Word] = 0;
    lc.gpioRegs[kGpclr0Word] = 0;
    pin->DeactivatePin();
    EXPECT_EQ(lc.gpioRegs[invert ? kGpset0Word : kGpclr0Word], 1u << 4);
    EXPECT_EQ(lc.gpioRegs[invert ? kGpclr0Word : kGpset0Word], 0u);
  }
}

// A line requested again while the pin held it (the GPIO character device makes it an input)
// belongs to its new owner: deactivation leaves that function alone.
TEST(PwmPinRestoreAfterRequestTest, KeepsAFunctionSetSinceInit) {
  LocalChannel lc;
  const int gpio = 13;  // word 1, bits 9..11
  lc.gpioRegs[1] = 4u << 9;
  auto pin = lc.Pin(gpio, 0, true);
  // Restoring is switched on and the saved function is 4, but the pin is no longer an output. The
  // expected 0 shows that the current function is looked at before anything is put back.
  lc.gpioRegs[1] = 0;  // input
  pin->DeactivatePin();
  EXPECT_EQ(Function(lc, gpio), 0u);
}

// before and after are three-bit function codes, as returned by Function.
struct RestoreCase {
  bool restore;
  uint32_t before, after;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
  *os << "restore=" << c.restore << " before=" << c.before << " after=" << c.after;
}

class PwmPinRestoreTest : public testing::TestWithParam<RestoreCase> {};

TEST_P(PwmPinRestoreTest, FormerFunctionBackOnlyWhenAsked) {
  LocalChannel lc;
  const int gpio = 13;                               // word 1, bits 9..11
  // The neighbour has all three bits set, so a careless rewrite of the shared word would show up
  // as a lost bit.
  lc.gpioRegs[1] = (GetParam().before << 9) | 0x7u;  // GPIO 10 in ALT3 beside it
  auto pin = lc.Pin(gpio, 0, GetParam().restore);
  EXPECT_EQ(Function(lc, gpio), 1u);
  pin->DeactivatePin();
  EXPECT_EQ(Function(lc, gpio), GetParam().after);
  EXPECT_EQ(Function(lc, 10), 7u) << "neighbouring field changed";
}

// Without restoring, the pin stays an output (1) whatever it was before; with it, the saved code
// returns, including 0 for an input.
INSTANTIATE_TEST_SUITE_P(Functions, PwmPinRestoreTest,
                         testing::Values(RestoreCase{true, 0, 0}, RestoreCase{true, 4, 4},
                                         RestoreCase{false, 0, 1}, RestoreCase{false, 4, 1}));

// The mask words have 32 bits, so GPIO 40 has no bit in them. Its function field is still set, but
// no level register or mask may change; a shift that wrapped round would hit GPIO 8 instead.
TEST_F(PwmPinTest, PinBeyondBankZeroBecomesAnOutputButNeverChangesLevel) {
  auto pin = lc.Pin(40, 0);
  EXPECT_EQ(pin->slotIndex, 0);
  EXPECT_EQ(Function(lc, 40), 1u);
  EXPECT_EQ(lc.gpioRegs[kGpclr0Word], 0u);
  EXPECT_EQ(lc.gpioRegs[kGpset0Word], 0u);
  pin->SetByWidth(1000);
  EXPECT_EQ(lc.ch->turnon_mask[0], 0u);
  for (int i = 0; i < 2048; ++i)
    ASSERT_EQ(lc.ch->turnoff_mask[i], 0u) << i;
}

// Stopping the channel also deactivates its pins, and a repeated call must be silent and leave the
// registers alone.
TEST_F(PwmPinTest, DeactivateChannelStopsPinsAndResetsTheController) {
  auto a = lc.Pin(4, 100);
  testing::internal::CaptureStdout();
  lc.ch->DeactivateChannel();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DmaChannel::DeactivateChannel() ch=14\n");
  EXPECT_EQ(a->slotIndex, -1);
  EXPECT_FALSE(lc.ch->isActive);
  EXPECT_EQ(lc.dmaRegs[0], 0x80000000u);

  // A marker value that differs from the reset word, so that even a second identical reset would
  // be noticed.
  lc.dmaRegs[0] = 0x12345678;
  testing::internal::CaptureStdout();
  lc.ch->DeactivateChannel();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "inactive channel printed";
  EXPECT_EQ(lc.dmaRegs[0], 0x12345678u) << "inactive channel touched its registers";
}

TEST_F(PwmPinTest, SetServoPrintsOnlyAboveInfo) {
  auto pin = lc.Pin(4);
  testing::internal::CaptureStdout();
  pin->SetByWidth(10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Changed after the channel was built, so the level has to be looked up on each call. The first
  // change, from the initial width to 10, printed nothing, but it is still the oldWidth reported
  // next.
  lc.hw.current_log_level = wpp::Debug;
  testing::internal::CaptureStdout();
  pin->SetByWidth(20);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "set_servo oldWidth=10 new=20\n");
}

}  // namespace
