// The verdict on one button step of qn-hidctl check.
#include "pressjudge.h"

#include <algorithm>
#include <utility>

namespace qn::hidctl::check {

// Judges one button step by counting the signals fed to it, and names the results for the reports.
// Feed sorts each signal into the asked-for button's counters or the list of others, and starts
// the settling time once the press is complete or another button came. Deadline tells the caller
// how long to go on feeding, and Judge reads the counters afterwards without changing them.
const char* ResultName(Result result) {
  switch (result) {
    case Result::kPass:
      return "pass";
    case Result::kWrong:
      return "wrong";
    case Result::kMissing:
      return "missing";
    case Result::kBounced:
      return "bounced";
    case Result::kNo:
      return "no";
    case Result::kShown:
      return "shown";
    case Result::kUnanswered:
      return "unanswered";
    case Result::kNotRun:
      return "not run";
  }
  return "?";
}

bool IsSuccess(Result result) {
  return result == Result::kPass || result == Result::kShown;
}

PressJudge::PressJudge(const BoardTraits& board, ItemKind kind, std::string button,
                       Clock::time_point start, Clock::duration timeout)
    : board_(board), kind_(kind), button_(std::move(button)), timeoutAt_(start + timeout) {
  // The hold itself takes time: a 20 s timeout with a long press of 5000 ms ends after 25 s.
  if (kind_ == ItemKind::kLongPress)
    timeoutAt_ += std::chrono::milliseconds(board_.longPressMs);
}

void PressJudge::Feed(const tools::HidSignal& signal, Clock::time_point now) {
  const bool buttonSignal = signal.member == "ButtonDown" || signal.member == "ButtonUp" ||
                            signal.member == "ButtonPress" || signal.member == "ButtonLongPress";
  if (!buttonSignal || !signal.hasButton)
    return;
  // On a board that sends the edges, the rest of a press that began before this step (a button
  // held past the end of the last one) belongs to that step.
  if (board_.sendsDownAndUp) {
    if (signal.member == "ButtonDown")
      wentDown_.insert(signal.button);
    else if (wentDown_.count(signal.button) == 0)
      return;
  }
  if (signal.button != button_) {
    // Each other button is listed once, in the order of first arrival, however often it was
    // pressed.
    if (std::find(others_.begin(), others_.end(), signal.button) == others_.end())
      others_.push_back(signal.button);
  } else if (signal.member == "ButtonDown") {
    ++downs_;
  } else if (signal.member == "ButtonUp") {
    ++ups_;
  } else if (signal.member == "ButtonPress") {
    ++presses_;
  } else {
    ++longPresses_;
  }
  if (!complete_) {
    const bool downAndUp = !board_.sendsDownAndUp || (downs_ > 0 && ups_ > 0);
    if (kind_ == ItemKind::kButton)
      complete_ = presses_ + longPresses_ > 0 && downAndUp;
    else
      complete_ = longPresses_ > 0 && (!board_.sendsDownAndUp || downs_ > 0);
  }
  // Starts once; later signals do not restart it, so a chattering contact cannot prolong the step.
  if (!settling_ && (complete_ || !others_.empty())) {
    settling_ = true;
    settleFrom_ = now;
  }
}

Clock::time_point PressJudge::Deadline() const {
  // Settling never outlasts the timeout: complete at 19.8 s of 20 s, the step ends at 20 s, not at
  // 20.3 s.
  return settling_ ? std::min(timeoutAt_, settleFrom_ + kSettleTime) : timeoutAt_;
}

Verdict PressJudge::Judge() const {
  Verdict verdict;
  // Checked first, so another button makes the step wrong even if the asked-for press is complete.
  if (!others_.empty()) {
    verdict.result = Result::kWrong;
    verdict.others = others_;
    std::string names;
    for (const std::string& other : others_)
      names += (names.empty() ? "" : ", ") + other;
    verdict.detail = names + (complete_ ? " came as well" : " came instead");
    return verdict;
  }
  if (kind_ == ItemKind::kLongPress) {
    if (complete_) {
      verdict.result = Result::kPass;
    } else {
      verdict.result = Result::kMissing;
      verdict.detail = presses_ > 0 ? "released before the long press" : "no ButtonLongPress";
    }
    return verdict;
  }
  // One actuation gives both a ButtonDown and a press, so the larger count is taken, not the sum.
  // Two downs with one press give 2, which is a bounce; one of each gives 1.
  const int actuations = std::max(presses_ + longPresses_, board_.sendsDownAndUp ? downs_ : 0);
  if (complete_ && actuations > 1) {
    verdict.result = Result::kBounced;
    verdict.detail = std::to_string(actuations) + " presses for one";
    return verdict;
  }
  if (complete_) {
    verdict.result = Result::kPass;
    return verdict;
  }
  verdict.result = Result::kMissing;
  // The first signal lacking in the order down, up, press is the one named; a board without edges
  // can lack just the press.
  if (!board_.sendsDownAndUp || downs_ == 0)
    verdict.detail = board_.sendsDownAndUp ? "no ButtonDown" : "no ButtonPress";
  else if (ups_ == 0)
    verdict.detail = "ButtonDown without ButtonUp";
  else
    verdict.detail = "ButtonDown and ButtonUp without ButtonPress";
  return verdict;
}

}  // namespace qn::hidctl::check
