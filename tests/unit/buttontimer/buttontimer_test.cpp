// Press timer tests on the real clock, for both button id widths; bounds are tolerant.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

#include "buttontimer/buttontimer.h"
#include "press_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Ids that use the full width of each type (expander key codes are single bits).
template <typename KeyId>
struct Keys;
template <>
struct Keys<uint8_t> {
  // 200 has the top bit of its type set, which shows up any signed handling of the id.
  static constexpr uint8_t kLow = 3, kHigh = 200, kOther = 7;
};
template <>
struct Keys<uint16_t> {
  // 0x0100 and 0x8000 have a zero low byte, so an id cut to eight bits anywhere on its way would
  // come back as 0.
  static constexpr uint16_t kLow = 0x0004, kHigh = 0x8000, kOther = 0x0100;
};

// A long-press time short enough for quick tests, long enough to tell scans apart.
constexpr uint32_t kLongMs = 300;
// The sleeps of 30 or 40 ms before a release are chosen to be clearly above this minimum.
constexpr uint32_t kMinMs = 10;
// Several scans: an event that has not come after this will not come.
constexpr int kQuietMs = 250;

// The cast drops the fraction, so 399.9 ms reads as 399. Lower bounds in these tests are therefore
// one millisecond under the limit.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

template <typename KeyId>
class ButtonTimerTest : public ::testing::Test {
 protected:
  using Timer = ButtonTimer<KeyId>;
  // In a typed test the fixture is a dependent base class, so test bodies have to reach these
  // names through this->.
  static constexpr KeyId kLow = Keys<KeyId>::kLow;
  static constexpr KeyId kHigh = Keys<KeyId>::kHigh;
  static constexpr KeyId kOther = Keys<KeyId>::kOther;
};

using KeyTypes = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(ButtonTimerTest, KeyTypes);

TYPED_TEST(ButtonTimerTest, ReleaseWithinTheMinimumIsDroppedAndForgotten) {
  // A minimum far above the time between the two calls, and a long press soon after.
  typename TestFixture::Timer timer(200, kLongMs);
  PressRecorder<TypeParam> events(timer);
  timer.RegisterPress(this->kHigh);
  timer.RegisterRelease(this->kHigh);
  // Sleeps 550 ms, past the 300 ms long-press limit and a few scans more. A press that was dropped
  // but not forgotten would be reported in this time.
  usleep((kLongMs + kQuietMs) * 1000);
  timer.RegisterRelease(this->kHigh);
  EXPECT_EQ(events.Summary(), "");
}

TYPED_TEST(ButtonTimerTest, ReleaseAfterTheMinimumIsOneShortPressOnTheReleasingThread) {
  typename TestFixture::Timer timer(kMinMs, 5000);
  PressRecorder<TypeParam> events(timer);
  timer.RegisterPress(this->kHigh);
  usleep(40000);
  std::thread::id releaser;
  // The join comes before releaser is read, so the plain variable needs no lock.
  std::thread([&] {
    releaser = std::this_thread::get_id();
    timer.RegisterRelease(this->kHigh);
  }).join();
  const auto recorded = events.Events();
  // Has to be an ASSERT: it stops the test before recorded[0] is read from an empty list.
  ASSERT_EQ(events.Summary(), "S" + std::to_string(this->kHigh));
  EXPECT_EQ(recorded[0].thread, releaser);
  timer.RegisterRelease(this->kHigh);
  EXPECT_EQ(events.Count(), 1u);
}

TYPED_TEST(ButtonTimerTest, HeldButtonIsOneLongPressOnTheWorkerAndItsReleaseIsSilent) {
  typename TestFixture::Timer timer(kMinMs, kLongMs);
  PressRecorder<TypeParam> events(timer, [](TypeParam) { return true; });
  // Taken before the press is registered, so the measured time cannot come out shorter than the
  // timer's own.
  const auto pressed = Clock::now();
  timer.RegisterPress(this->kOther);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 2; }));
  const int64_t after = MsSince(pressed);
  EXPECT_GE(after, kLongMs - 1);  // millisecond truncation of the press time
  // The upper bound is loose on purpose, so a loaded machine does not fail the test.
  EXPECT_LT(after, kLongMs + 5000);
  const std::string id = std::to_string(this->kOther);
  EXPECT_EQ(events.Summary(), "V" + id + " L" + id);
  const auto recorded = events.Events();
  // Index 0 is the validation and index 1 the long press. Both must have run on one thread, and
  // not on this one.
  EXPECT_NE(recorded[1].thread, std::this_thread::get_id());
  EXPECT_EQ(recorded[0].thread, recorded[1].thread);
  // Still held for several more long-press times: nothing more.
  usleep(3 * kLongMs * 1000);
  timer.RegisterRelease(this->kOther);
  EXPECT_EQ(events.Summary(), "V" + id + " L" + id);
}

struct ValidatorCase {
  const char* name;
  int answer;  // -1: no validator connected
  bool reported;
};

void PrintTo(const ValidatorCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidatorTest : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(ValidatorTest, DecidesWhetherTheLongPressIsReported) {
  const ValidatorCase& c = GetParam();
  ButtonTimer<uint8_t> timer(kMinMs, kLongMs);
  // Left empty for the answer -1, which makes the recorder connect nothing to onValidatePress.
  std::function<bool(uint8_t)> validator;
  if (c.answer >= 0) {
    validator = [&c](uint8_t) { return c.answer == 1; };
  }
  PressRecorder<uint8_t> events(timer, validator);
  timer.RegisterPress(5);
  // Builds "L5" without a validator, "V5 L5" when it accepts and "V5" when it refuses. The space
  // is added only when both parts are there.
  const std::string expected = std::string(c.answer >= 0 ? "V5" : "") +
                               (c.answer >= 0 && c.reported ? " " : "") + (c.reported ? "L5" : "");
  // Compares the text rather than a count, because the number of expected events differs between
  // the cases. The quiet time afterwards catches events that come too many.
  ASSERT_TRUE(WaitUntil([&] { return events.Summary() == expected; })) << events.Summary();
  usleep(kQuietMs * 1000);
  timer.RegisterRelease(5);  // the entry is gone in every case
  EXPECT_EQ(events.Summary(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, ValidatorTest,
                         ::testing::Values(ValidatorCase{"NoValidator", -1, true},
                                           ValidatorCase{"Accepts", 1, true},
                                           ValidatorCase{"Refuses", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TYPED_TEST(ButtonTimerTest, ReleaseOrCancelWithoutPressDoNothing) {
  typename TestFixture::Timer timer(kMinMs, kLongMs);
  PressRecorder<TypeParam> events(timer);
  timer.RegisterRelease(this->kLow);
  timer.CancelPress(this->kLow);
  usleep(kQuietMs * 1000);
  EXPECT_EQ(events.Summary(), "");
}

TYPED_TEST(ButtonTimerTest, SecondPressRestartsTheTiming) {
  typename TestFixture::Timer timer(kMinMs, 400);
  PressRecorder<TypeParam> events(timer);
  timer.RegisterPress(this->kHigh);
  // The first press would expire at 400 ms, only 150 ms after the second. If the second did not
  // restart the timing, the long press would come too early for the 399 ms bound below.
  usleep(250000);
  const auto second = Clock::now();
  timer.RegisterPress(this->kHigh);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 1; }));
  EXPECT_GE(MsSince(second), 399);
  EXPECT_EQ(events.Summary(), "L" + std::to_string(this->kHigh));
}

TYPED_TEST(ButtonTimerTest, CancelSuppressesBothShortAndLongPress) {
  typename TestFixture::Timer timer(kMinMs, kLongMs);
  PressRecorder<TypeParam> events(timer);
  timer.RegisterPress(this->kLow);
  // Past the 10 ms minimum, so without the cancel a release would count as a short press.
  usleep(30000);
  timer.CancelPress(this->kLow);
  usleep((kLongMs + kQuietMs) * 1000);
  timer.RegisterRelease(this->kLow);
  EXPECT_EQ(events.Summary(), "");
}

TYPED_TEST(ButtonTimerTest, CallsFromInsideAnEmissionAreIgnored) {
  typename TestFixture::Timer timer(kMinMs, 1000);
  PressRecorder<TypeParam> events(timer);
  const TypeParam held = this->kLow;
  const TypeParam pressed_in_slot = this->kHigh;
  // kOther's long press tries to release `held` and press another button.
  auto connection = timer.onLongPress.connect([&](TypeParam id) {
    if (id == this->kOther) {
      timer.RegisterRelease(held);
      timer.RegisterPress(pressed_in_slot);
      timer.CancelPress(held);
    }
  });
  timer.RegisterPress(this->kOther);
  // kOther expires at about 1000 ms and held at about 1600 ms. When the slot runs, held has been
  // down for some 400 ms, so a release that was not ignored would be recorded as a short press
  // right there.
  usleep(600000);  // `held` reaches its own long press 600 ms after kOther
  timer.RegisterPress(held);
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 1; }));
  connection.disconnect();
  timer.RegisterRelease(held);             // still held: a short press
  timer.RegisterRelease(pressed_in_slot);  // never registered: nothing
  EXPECT_EQ(events.Summary(), "L" + std::to_string(this->kOther) + " S" + std::to_string(held));
}

TEST(ButtonTimer, OtherThreadsWaitForAnEmissionAndAreNotIgnored) {
  ButtonTimer<uint8_t> timer(kMinMs, 5000);
  PressRecorder<uint8_t> events(timer);
  // Atomic because the releasing thread sets it while the test thread polls it.
  std::atomic<bool> in_slot{false};
  auto connection = timer.onShortPress.connect([&](uint8_t id) {
    if (id == 1) {
      in_slot = true;
      usleep(150000);
    }
  });
  timer.RegisterPress(1);
  usleep(30000);
  std::thread releaser([&] { timer.RegisterRelease(1); });
  // Makes sure the slot is already in its 150 ms sleep, so the next press really arrives during an
  // emission. Were that press ignored as a re-entrant call, S2 would be missing at the end.
  ASSERT_TRUE(WaitUntil([&] { return in_slot.load(); }));
  timer.RegisterPress(2);  // waits until the slot has returned
  releaser.join();
  usleep(30000);
  timer.RegisterRelease(2);
  connection.disconnect();
  EXPECT_EQ(events.Summary(), "S1 S2");
}

TEST(ButtonTimer, ThrowingShortPressSlotReachesTheCallerAndLeavesTheTimerUsable) {
  ButtonTimer<uint16_t> timer(kMinMs, 5000);
  PressRecorder<uint16_t> events(timer);
  auto connection = timer.onShortPress.connect([](uint16_t id) {
    if (id == 1) {
      throw std::runtime_error("slot failed");
    }
  });
  timer.RegisterPress(1);
  usleep(30000);
  // The exception comes out of RegisterRelease on the calling thread. S1 is in the summary all the
  // same, because the recorder was connected before the throwing slot.
  EXPECT_THROW(timer.RegisterRelease(1), std::runtime_error);
  // Mutex released and re-entry guard cleared: another thread's calls work.
  std::thread([&] {
    timer.RegisterPress(2);
    usleep(30000);
    timer.RegisterRelease(2);
  }).join();
  connection.disconnect();
  EXPECT_EQ(events.Summary(), "S1 S2");
}

TEST(ButtonTimer, ThrowingLongPressSlotEndsLongPressesButNotShortPresses) {
  ButtonTimer<uint8_t> timer(kMinMs, 100);
  PressRecorder<uint8_t> events(timer);
  std::atomic<int> long_calls{0};
  auto connection = timer.onLongPress.connect([&](uint8_t) {
    // Counted before the throw, so the test can see that the slot was entered.
    ++long_calls;
    throw std::runtime_error("slot failed");
  });
  timer.RegisterPress(1);
  ASSERT_TRUE(WaitUntil([&] { return long_calls == 1; }));
  timer.RegisterPress(2);
  // Waits 350 ms, well past the 100 ms limit of button 2. With scanning ended, its long press must
  // not come.
  usleep((100 + kQuietMs) * 1000);
  EXPECT_EQ(long_calls, 1) << "the scan went on after its worker failed";
  // A short press is emitted by the releasing thread, so it still works without the scan.
  timer.RegisterPress(3);
  usleep(30000);
  timer.RegisterRelease(3);
  connection.disconnect();
  EXPECT_EQ(events.Summary(), "L1 S3");  // the recorder's slot runs before the thrower
}

TEST(ButtonTimer, DestructionForgetsHeldPressesPromptly) {
  // Both objects are on the heap so that the timer can be destroyed while the recorder lives on
  // and can show a late event. The recorder's later disconnects act on signals that are gone,
  // which Boost.Signals2 treats as nothing to do.
  auto timer = std::make_unique<ButtonTimer<uint8_t>>(kMinMs, 200);
  auto events = std::make_unique<PressRecorder<uint8_t>>(*timer);
  timer->RegisterPress(4);
  const auto begin = Clock::now();
  timer.reset();
  EXPECT_LT(MsSince(begin), 5000);
  // Together with the destruction this passes the 200 ms limit, so a press that outlived the timer
  // would have been due.
  usleep(kQuietMs * 1000);
  EXPECT_EQ(events->Summary(), "");
}

// The GPIO board's values, once, on the real clock.
TEST(ButtonTimer, GpioBoardValuesGiveALongPressAfterFiveSeconds) {
  ButtonTimer<uint8_t> timer(10, 5000);
  PressRecorder<uint8_t> events(timer);
  const auto pressed = Clock::now();
  timer.RegisterPress(7);
  // Stops 200 ms short of the limit to leave room for a sleep that runs long.
  usleep(4800000);
  EXPECT_EQ(events.Summary(), "");
  ASSERT_TRUE(WaitUntil([&] { return events.Count() >= 1; }));
  const int64_t after = MsSince(pressed);
  EXPECT_GE(after, 4999);
  EXPECT_LT(after, 10000);
  timer.RegisterRelease(7);
  EXPECT_EQ(events.Summary(), "L7");
}

}  // namespace
