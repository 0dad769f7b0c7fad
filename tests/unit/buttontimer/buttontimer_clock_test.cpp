// Press timer tests on a test-controlled clock: exact time limits with the boards' values,
// scan order, and indifference to wall-clock steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "buttontimer/buttontimer.h"
#include "controlled_clock.h"
#include "press_recorder.h"

namespace {

// Drives ButtonTimer on a monotonic clock that moves only when a test advances it, so its limits
// can be checked to the millisecond. The fixture tests freeze the clock, register presses, advance
// the time and compare the recorder's text. Freezing the clock does not stop the timer's worker,
// so tests still sleep or poll in real time to let it scan after an advance. The last test leaves
// the monotonic clock running and steps the wall clock instead.
constexpr int64_t kStartMs = 1000000;
// Several scans of real time: an event that has not come after this will not come.
constexpr useconds_t kQuietUs = 250000;

class FrozenClock : public ::testing::Test {
 protected:
  // Runs before the test body, so presses are stamped from kStartMs on. TearDown runs after the
  // body's timer has been destroyed, so no worker sees the clock jump back to system time.
  void SetUp() override { controlled_clock::FreezeMonotonicAt(kStartMs); }
  void TearDown() override { controlled_clock::Release(); }
};

struct Board {
  const char* name;
  uint32_t minMs;
  uint32_t longMs;
};

void PrintTo(const Board& b, std::ostream* os) {
  *os << b.name;
}
constexpr Board kGpioBoard{"GpioBoard", 10, 5000};
constexpr Board kExpanderBoard{"ExpanderBoard", 25, 6000};

// A release `heldMs` after the press, long before any scan could report a long press.
struct ReleaseCase {
  const char* name;
  Board board;
  int64_t heldMs;
  bool shortPress;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
  *os << c.name;
}

class ReleaseLimitTest : public FrozenClock, public ::testing::WithParamInterface<ReleaseCase> {
 protected:
  // A value-parameterized suite cannot vary a type, so the key type is a template argument here
  // and each case runs once per id width.
  template <typename KeyId>
  std::string Run(KeyId id) {
    const ReleaseCase& c = GetParam();
    ButtonTimer<KeyId> timer(c.board.minMs, c.board.longMs);
    PressRecorder<KeyId> events(timer);
    timer.RegisterPress(id);
    // The largest hold, 4999 ms against a 5000 ms limit, is still short of a long press, so a scan
    // landing between this advance and the release has nothing to report.
    controlled_clock::AdvanceMonotonic(c.heldMs);
    timer.RegisterRelease(id);
    timer.RegisterRelease(id);  // the entry is gone either way
    return events.Summary();
  }
};

TEST_P(ReleaseLimitTest, ShortPressOnlyWhenHeldLongerThanTheMinimum) {
  // Both ids have their type's top bit set. Read as signed, 200 would be recorded as -56 and
  // 0x8000 as -32768 instead of 32768.
  const std::string expected8 = GetParam().shortPress ? "S200" : "";
  const std::string expected16 = GetParam().shortPress ? "S32768" : "";
  EXPECT_EQ(Run<uint8_t>(200), expected8);
  EXPECT_EQ(Run<uint16_t>(0x8000), expected16);
}

// Pairs of cases sit on either side of the minimum: 10 ms is dropped and 11 ms reported, 25 ms
// dropped and 26 ms reported. A hold equal to the minimum is therefore not a press.
INSTANTIATE_TEST_SUITE_P(Limits, ReleaseLimitTest,
                         ::testing::Values(ReleaseCase{"GpioAtOnce", kGpioBoard, 0, false},
                                           ReleaseCase{"GpioAt10", kGpioBoard, 10, false},
                                           ReleaseCase{"GpioAt11", kGpioBoard, 11, true},
                                           ReleaseCase{"GpioAt4999", kGpioBoard, 4999, true},
                                           ReleaseCase{"ExpanderAt25", kExpanderBoard, 25, false},
                                           ReleaseCase{"ExpanderAt26", kExpanderBoard, 26, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class LongPressLimitTest : public FrozenClock, public ::testing::WithParamInterface<Board> {};

TEST_P(LongPressLimitTest, LongPressExactlyAtTheLongPressTime) {
  const Board& board = GetParam();
  ButtonTimer<uint16_t> timer(board.minMs, board.longMs);
  PressRecorder<uint16_t> events(timer, [](uint16_t) { return true; });
  timer.RegisterPress(0x0100);
  controlled_clock::AdvanceMonotonic(board.longMs - 1);
  // Several scans now see an age of longMs - 1, for example 4999 of 5000, and must stay silent.
  usleep(kQuietUs);
  EXPECT_EQ(events.Summary(), "");
  controlled_clock::AdvanceMonotonic(1);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 2; }));
  // Ten more limits pass with the button still down. An entry kept after its report would give a
  // second long press here, or a short press at the release below.
  controlled_clock::AdvanceMonotonic(10 * board.longMs);
  usleep(kQuietUs);
  timer.RegisterRelease(0x0100);
  EXPECT_EQ(events.Summary(), "V256 L256");
}

INSTANTIATE_TEST_SUITE_P(Boards, LongPressLimitTest, ::testing::Values(kGpioBoard, kExpanderBoard),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrozenClock, ButtonsExpiringInOneScanAreReportedInAscendingIdOrder) {
  ButtonTimer<uint8_t> timer(10, 5000);
  PressRecorder<uint8_t> events(timer, [](uint8_t) { return true; });
  timer.RegisterPress(200);
  timer.RegisterPress(9);
  timer.RegisterPress(3);
  // The first three presses are stamped 1000000 and button 1 is stamped 1000001. After the next
  // advance the clock reads 1005000, so the three are 5000 ms old and button 1 is 4999.
  controlled_clock::AdvanceMonotonic(1);
  timer.RegisterPress(1);  // one millisecond short in that scan
  controlled_clock::AdvanceMonotonic(4999);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 6; }));
  usleep(kQuietUs);
  // The press order was 200, 9, 3, so this order comes from the ids. Each button is validated and
  // reported before the next one is validated.
  EXPECT_EQ(events.Summary(), "V3 L3 V9 L9 V200 L200");
  controlled_clock::AdvanceMonotonic(1);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 8; }));
  EXPECT_EQ(events.Summary(), "V3 L3 V9 L9 V200 L200 V1 L1");
}

TEST_F(FrozenClock, RefusedLongPressIsForgotten) {
  ButtonTimer<uint8_t> timer(10, 5000);
  PressRecorder<uint8_t> events(timer, [](uint8_t id) { return id != 4; });
  timer.RegisterPress(4);
  timer.RegisterPress(5);
  controlled_clock::AdvanceMonotonic(5000);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 3; }));
  // If the refused button 4 were still registered, this second full limit would have it validated
  // again and add another V4.
  controlled_clock::AdvanceMonotonic(5000);
  usleep(kQuietUs);
  timer.RegisterRelease(4);
  timer.RegisterRelease(5);
  EXPECT_EQ(events.Summary(), "V4 V5 L5");
}

// A Pi has no clock chip: its wall clock is set, often by years, while the daemon runs.
TEST(WallClockStep, NeitherFakesNorHidesAPress) {
  ButtonTimer<uint8_t> timer(10, 5000);
  PressRecorder<uint8_t> events(timer);
  timer.RegisterPress(7);
  controlled_clock::StepWallClock(-3600 * 1000);
  usleep(kQuietUs);
  // The steps add up: one hour back, then two days forward, leaves the wall clock 47 hours ahead.
  // Only about half a second of monotonic time has passed, which is over the 10 ms minimum and far
  // below 5000 ms, so the release must be a short press.
  controlled_clock::StepWallClock(2 * 86400 * 1000);
  usleep(kQuietUs);
  EXPECT_EQ(events.Summary(), "") << "a wall-clock step made a long press";
  timer.RegisterRelease(7);
  EXPECT_EQ(events.Summary(), "S7");
}

}  // namespace
