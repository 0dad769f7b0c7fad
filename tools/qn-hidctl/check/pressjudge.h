// The verdict on one button step of qn-hidctl check, from the signals the daemon sent while it
// lasted: pass, another button (a swapped or shorted line), a bounce, or nothing in time.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "checkplan.h"
#include "hidsignal.h"

namespace qn::hidctl::check {

using Clock = std::chrono::steady_clock;

enum class Result {
  kPass,        // what was asked for came, and nothing else
  kWrong,       // another button came: its line is swapped or shorted with this one
  kMissing,     // nothing (or not all of it) came in time
  kBounced,     // one actuation gave more than one press
  kNo,          // the operator said the LED did not show it
  kShown,       // shown on the LED without asking (--no-led-questions)
  kUnanswered,  // the operator's input ended before an answer
  kNotRun,      // the check ended before this item, or an item it needs failed
};

// Any thread. "pass", "wrong", "missing", "bounced", "no", "shown", "unanswered", "not run".
const char* ResultName(Result result);
// Any thread. Whether a result counts as working.
bool IsSuccess(Result result);

struct Verdict {
  Result result = Result::kMissing;
  std::string detail;               // for people; empty for a plain pass
  std::vector<std::string> others;  // kWrong: the buttons that came, in their order
};

// How long the check goes on listening after a press is complete (or another button came), to
// catch a contact that bounces or a second line that answers too.
inline constexpr std::chrono::milliseconds kSettleTime{500};

// Judges a short press (kButton) or a long press (kLongPress) of one button. Used by the one
// thread that runs the check.
class PressJudge {
 public:
  // timeout: the time the operator has to act, counted from start; a long press adds the
  // board's long-press time to it.
  PressJudge(const BoardTraits& board, ItemKind kind, std::string button, Clock::time_point start,
             Clock::duration timeout);

  // A signal of the daemon, received at now.
  void Feed(const tools::HidSignal& signal, Clock::time_point now);

  // When the step is over if nothing else arrives.
  Clock::time_point Deadline() const;
  // The asked-for press is complete (the LED may show green); another button came (red).
  bool Complete() const { return complete_; }
  bool OtherCame() const { return !others_.empty(); }

  Verdict Judge() const;

 private:
  const BoardTraits& board_;
  ItemKind kind_;
  std::string button_;
  Clock::time_point timeoutAt_;
  Clock::time_point settleFrom_{};
  bool settling_ = false;
  bool complete_ = false;
  int downs_ = 0;
  int ups_ = 0;
  int presses_ = 0;      // ButtonPress of this button
  int longPresses_ = 0;  // ButtonLongPress of this button
  std::vector<std::string> others_;
  std::set<std::string> wentDown_;  // buttons whose ButtonDown came in this step
};

}  // namespace qn::hidctl::check
