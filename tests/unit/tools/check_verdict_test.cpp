// qn-hidctl check's verdicts on a button step, from the signals of each build.
#include <gtest/gtest.h>

#include "pressjudge.h"

namespace qn::hidctl::check {
namespace {

using std::chrono::milliseconds;

// Feeds scripted signals to a PressJudge for a BTN_OK step and checks the result, the detail text
// and the other buttons it names. A table drives the first test: each row goes through JudgeOf,
// which builds a fresh judge, feeds it the row's signals in order and asks for one verdict. The
// second test feeds its judges by hand and watches how the deadline moves. Times are offsets from
// an invented start, so no test sleeps or reads a clock.
struct Sent {
  const char* member;
  const char* button;
  int atMs;  // after the step's start
};

struct Case {
  const char* what;
  BoardKind board;
  ItemKind kind;
  std::vector<Sent> signals;
  Result result;
  // Compared whole, so the empty string of a passing row demands a verdict without any detail.
  const char* detail;
  // The buttons besides BTN_OK that the verdict must list, in order of arrival: BTN_UP at 101 and
  // BTN_DOWN at 102 give {"BTN_UP", "BTN_DOWN"}.
  std::vector<std::string> others;
};

// The judge of a step for BTN_OK with a 1 s timeout, fed signals, judged at its deadline.
Verdict JudgeOf(const Case& c, Clock::time_point& deadline) {
  // An hour past the clock's epoch keeps the start distinct from a default-constructed time point.
  const auto start = Clock::time_point() + std::chrono::hours(1);
  PressJudge judge(TraitsOf(c.board), c.kind, "BTN_OK", start, milliseconds(1000));
  for (const Sent& s : c.signals) {
    tools::HidSignal signal;
    signal.member = s.member;
    signal.button = s.button;
    signal.hasButton = true;
    // The loop does not ask for Deadline() or Complete() between signals, so even a signal later
    // than the deadline would reach the judge.
    judge.Feed(signal, start + milliseconds(s.atMs));
  }
  // Read after the feeding, because an answer moves it: a GPIO press at 200 ms pulls it from 1000
  // to 700.
  deadline = judge.Deadline();
  return judge.Judge();
}

TEST(CheckVerdictTest, EachBuildsSignalsGiveTheirVerdict) {
  constexpr BoardKind G = BoardKind::kGpio;
  constexpr BoardKind E = BoardKind::kExpander;
  constexpr ItemKind P = ItemKind::kButton;
  constexpr ItemKind L = ItemKind::kLongPress;
  // For a button step one ButtonPress or ButtonLongPress is enough on G, while E needs ButtonDown,
  // ButtonUp and ButtonPress together. So the lone press that passes on G is kMissing on E. A
  // long-press step passes on ButtonLongPress without waiting for a ButtonUp.
  const Case cases[] = {
      {"gpio press", G, P, {{"ButtonPress", "BTN_OK", 100}}, Result::kPass, "", {}},
      {"gpio held too long still works",
       G,
       P,
       {{"ButtonLongPress", "BTN_OK", 100}},
       Result::kPass,
       "",
       {}},
      {"gpio nothing", G, P, {}, Result::kMissing, "no ButtonPress", {}},
      {"gpio swapped",
       G,
       P,
       {{"ButtonPress", "BTN_UP", 100}},
       Result::kWrong,
       "BTN_UP came instead",
       {"BTN_UP"}},
      {"gpio shorted",
       G,
       P,
       {{"ButtonPress", "BTN_OK", 100},
        {"ButtonPress", "BTN_UP", 101},
        {"ButtonPress", "BTN_DOWN", 102}},
       Result::kWrong,
       "BTN_UP, BTN_DOWN came as well",
       {"BTN_UP", "BTN_DOWN"}},
      {"gpio chatter",
       G,
       P,
       {{"ButtonPress", "BTN_OK", 100}, {"ButtonPress", "BTN_OK", 180}},
       Result::kBounced,
       "2 presses for one",
       {}},
      {"expander press",
       E,
       P,
       {{"ButtonDown", "BTN_OK", 50}, {"ButtonUp", "BTN_OK", 150}, {"ButtonPress", "BTN_OK", 150}},
       Result::kPass,
       "",
       {}},
      // A press without its edges is not a working expander line.
      {"expander press alone",
       E,
       P,
       {{"ButtonPress", "BTN_OK", 150}},
       Result::kMissing,
       "no ButtonDown",
       {}},
      {"expander stuck down",
       E,
       P,
       {{"ButtonDown", "BTN_OK", 50}},
       Result::kMissing,
       "ButtonDown without ButtonUp",
       {}},
      {"expander too short",
       E,
       P,
       {{"ButtonDown", "BTN_OK", 50}, {"ButtonUp", "BTN_OK", 60}},
       Result::kMissing,
       "ButtonDown and ButtonUp without ButtonPress",
       {}},
      // The daemon's timer took one press, but the line went down twice.
      {"expander edges chatter",
       E,
       P,
       {{"ButtonDown", "BTN_OK", 50},
        {"ButtonUp", "BTN_OK", 52},
        {"ButtonDown", "BTN_OK", 54},
        {"ButtonUp", "BTN_OK", 150},
        {"ButtonPress", "BTN_OK", 150}},
       Result::kBounced,
       "2 presses for one",
       {}},
      {"expander swapped",
       E,
       P,
       {{"ButtonDown", "BTN_UP", 50}},
       Result::kWrong,
       "BTN_UP came instead",
       {"BTN_UP"}},
      // The end of a press that began before this step belongs to the last one.
      {"expander press held over",
       E,
       P,
       {{"ButtonUp", "BTN_UP", 20},
        {"ButtonPress", "BTN_UP", 20},
        {"ButtonDown", "BTN_OK", 300},
        {"ButtonUp", "BTN_OK", 400},
        {"ButtonPress", "BTN_OK", 400}},
       Result::kPass,
       "",
       {}},
      {"long press", G, L, {{"ButtonLongPress", "BTN_OK", 5100}}, Result::kPass, "", {}},
      {"long press released early",
       G,
       L,
       {{"ButtonPress", "BTN_OK", 2000}},
       Result::kMissing,
       "released before the long press",
       {}},
      {"expander long press",
       E,
       L,
       {{"ButtonDown", "BTN_OK", 50}, {"ButtonLongPress", "BTN_OK", 6050}},
       Result::kPass,
       "",
       {}},
      {"long press of another",
       E,
       L,
       {{"ButtonDown", "BTN_UP", 50}, {"ButtonLongPress", "BTN_UP", 6050}},
       Result::kWrong,
       "BTN_UP came instead",
       {"BTN_UP"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same three checks.
    SCOPED_TRACE(c.what);
    Clock::time_point deadline;
    const Verdict v = JudgeOf(c, deadline);
    // The std::string on one side makes this a comparison of text, and a failure prints the names
    // of the results.
    EXPECT_EQ(ResultName(v.result), std::string(ResultName(c.result)));
    EXPECT_EQ(v.detail, c.detail);
    EXPECT_EQ(v.others, c.others);
  }
}

TEST(CheckVerdictTest, AStepEndsHalfASecondAfterItsFirstAnswerOrAtItsTimeout) {
  const auto start = Clock::time_point() + std::chrono::hours(1);
  // hasButton is set for the jack signal too, so the judge cannot tell it from a button's answer
  // by that flag.
  const auto signal = [](const char* member, const char* button) {
    tools::HidSignal s;
    s.member = member;
    s.button = button;
    s.hasButton = true;
    return s;
  };
  PressJudge waiting(TraitsOf(BoardKind::kGpio), ItemKind::kButton, "BTN_OK", start,
                     milliseconds(1000));
  EXPECT_EQ(waiting.Deadline(), start + milliseconds(1000));
  // A jack signal is no answer to a button step.
  waiting.Feed(signal("JackIn", ""), start + milliseconds(10));
  EXPECT_EQ(waiting.Deadline(), start + milliseconds(1000));
  waiting.Feed(signal("ButtonPress", "BTN_OK"), start + milliseconds(200));
  // 200 + 500 = 700: the first answer shortens the step instead of letting it run to 1000.
  EXPECT_EQ(waiting.Deadline(), start + milliseconds(700));
  // Already complete at the matching press, although the deadline leaves 500 ms in which chatter
  // or another button can still show up.
  EXPECT_TRUE(waiting.Complete());
  // The settling time never runs past the timeout.
  PressJudge late(TraitsOf(BoardKind::kGpio), ItemKind::kButton, "BTN_OK", start,
                  milliseconds(1000));
  late.Feed(signal("ButtonPress", "BTN_UP"), start + milliseconds(900));
  // Half a second from 900 would be 1400, past the timeout, so 1000 stands.
  EXPECT_EQ(late.Deadline(), start + milliseconds(1000));
  EXPECT_TRUE(late.OtherCame());
  // A long press has the board's long-press time on top of the operator's timeout.
  PressJudge hold(TraitsOf(BoardKind::kExpander), ItemKind::kLongPress, "BTN_OK", start,
                  milliseconds(1000));
  // 1000 for the operator plus 6000 for the expander's long press.
  EXPECT_EQ(hold.Deadline(), start + milliseconds(7000));
}

}  // namespace
}  // namespace qn::hidctl::check
