// The steps of qn-hidctl check: each item's prompt, its wait, its verdict and the LED.
#include "checksteps.h"

#include <cctype>
#include <cstdio>

#include "hidcalls.h"

namespace qn::hidctl::check {

namespace {

// The LED while the check waits for the operator, and for a step's pass or failure.
constexpr Rgb kWaitingColor{255, 96, 0};
constexpr Rgb kPassColor{0, 255, 0};
constexpr Rgb kFailColor{255, 0, 0};
// How long each colour is shown when nobody is asked about it.
constexpr std::chrono::milliseconds kShowTime{1000};

// Blanks and tabs go wherever they stand, so " Y es" becomes "yes". The cast to unsigned char is
// needed because tolower is undefined for negative values, which a plain char can hold.
std::string Lowered(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Whole seconds of a long press, rounded up, for the prompt: "5 s".
std::string HoldText(uint32_t ms) {
  // Rounding up keeps the prompt from asking for too short a hold: 5000 ms gives "5 s", 5001 ms
  // gives "6 s".
  return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

// The link, the board and the options are kept as references, so they must outlive this object.
CheckSteps::CheckSteps(sd_bus* bus, OperatorLink& link, const BoardTraits& board,
                       const CheckOptions& options)
    : bus_(bus), link_(link), board_(board), options_(options) {}

Verdict CheckSteps::Run(const CheckItem& item, size_t index, size_t count) {
  // Set before anything else, since each Say during the step puts it in front of its line.
  step_ = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
  switch (item.kind) {
    case ItemKind::kButton:
    case ItemKind::kLongPress:
      return Press(item);
    case ItemKind::kJackIn:
      // Kept for a later jack-out item, which is judged only if this one passed.
      jackIn_ = Jack(true);
      return jackIn_;
    case ItemKind::kJackOut:
      // jackIn_ starts as kMissing, so a jack-out item that has no jack-in item before it is not
      // run either.
      if (jackIn_.result != Result::kPass)
        return {Result::kNotRun, "needs jack in to pass first", {}};
      return Jack(false);
    case ItemKind::kLedColor:
    case ItemKind::kLedPulse:
      return Led(item);
  }
  return {};
}

void CheckSteps::Say(const std::string& text) const {
  std::fprintf(stderr, "%s%s\n", step_.c_str(), text.c_str());
  std::fflush(stderr);
}

bool CheckSteps::LedOff() {
  // Goes through Call and not MustCall, so a refusal comes back as false and no CheckEnded is
  // thrown. That lets it be used after the check has already ended.
  const CallOutcome outcome = Call(Command::kClear, {}, 0);
  if (outcome.code != kExitOk)
    std::fprintf(stderr, "qn-hidctl: could not switch the LED off: %s\n", outcome.error.c_str());
  return outcome.code == kExitOk;
}

CallOutcome CheckSteps::Call(Command command, Rgb color, double interval) {
  Arguments arguments;
  arguments.command = command;
  arguments.color = color;
  arguments.interval = interval;
  return CallHid(bus_, arguments);
}

// For calls the check cannot do without: a failure leaves the step as CheckEnded, carrying the
// call's own exit code and error text.
void CheckSteps::MustCall(Command command, Rgb color, double interval) {
  const CallOutcome outcome = Call(command, color, interval);
  if (outcome.code != kExitOk)
    throw CheckEnded(outcome.code, outcome.error);
}

void CheckSteps::Show(Rgb color) {
  MustCall(Command::kColor, color);
}

bool CheckSteps::JackReadsIn() {
  const CallOutcome outcome = Call(Command::kJack, {}, 0);
  if (outcome.code != kExitOk)
    throw CheckEnded(outcome.code, outcome.error);
  // Anything but exactly "in" counts as out; a failed call has already thrown above.
  return outcome.output == "in";
}

// The next event before deadline; what ends the check is thrown.
LinkEvent CheckSteps::Wait(Clock::time_point deadline, bool answers) {
  LinkEvent event = link_.Next(deadline, answers);
  switch (event.kind) {
    case LinkEvent::kStop:
      throw CheckEnded(kExitInterrupted, "stopped by " + event.detail);
    case LinkEvent::kDaemonLeft:
      throw CheckEnded(kExitNotRunning, "the HID daemon left the bus");
    case LinkEvent::kBusLost:
      throw CheckEnded(kExitNoBus, "the bus connection was lost: " + event.detail);
    // Signals, answers, closed input and the deadline are left to the caller, which must skip the
    // kinds it has no use for.
    default:
      return event;
  }
}

// Waits for time to pass; signals that come meanwhile are dropped.
void CheckSteps::Hold(Clock::duration time) {
  // Fixed once, so signals arriving in between do not lengthen the hold. Waiting through Wait
  // instead of sleeping keeps Ctrl-C and a vanished daemon effective meanwhile.
  const auto until = Clock::now() + time;
  while (Wait(until, false).kind != LinkEvent::kDeadline) {
  }
}

Verdict CheckSteps::Press(const CheckItem& item) {
  // The waiting colour and the emptied queue come before the prompt, so signals queued during the
  // previous step are not judged as the answer to this one.
  Show(kWaitingColor);
  link_.DiscardSignals();
  const bool longPress = item.kind == ItemKind::kLongPress;
  Say(longPress ? "hold " + item.button + " for " + HoldText(board_.longPressMs)
                : "press " + item.button);
  const auto timeout =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeout));
  // The clock starts after the prompt is out, so the LED call before it does not eat into the
  // operator's time.
  PressJudge judge(board_, item.kind, item.button, Clock::now(), timeout);
  bool shown = false;
  for (;;) {
    // The deadline is asked for anew each round because Feed can bring it forward: a press
    // complete after 2 s ends the wait at 2.5 s, not at the full timeout.
    const LinkEvent event = Wait(judge.Deadline(), false);
    if (event.kind == LinkEvent::kDeadline)
      break;
    if (event.kind != LinkEvent::kSignal)
      continue;
    judge.Feed(event.signal, Clock::now());
    // The LED answers as soon as the outcome shows, but the loop goes on through the settling
    // time, where a bounce or another button can still turn a pass into a failure.
    if (!shown && (judge.Complete() || judge.OtherCame())) {
      shown = true;
      Show(judge.OtherCame() ? kFailColor : kPassColor);
    }
  }
  Verdict verdict = judge.Judge();
  // A pass that already shows green returns at once. A failure is shown in red in any case, which
  // also corrects a green lit before a bounce was noticed.
  ShowVerdict(verdict, shown);
  return verdict;
}

// Shows green or red for the verdict, unless the colour already shown says it.
void CheckSteps::ShowVerdict(const Verdict& verdict, bool shownPass) {
  if (IsSuccess(verdict.result) && shownPass)
    return;
  Show(IsSuccess(verdict.result) ? kPassColor : kFailColor);
  // Keeps the colour visible before the next step sets its own.
  Hold(kSettleTime);
}

// Waits until deadline for JackIn (in) or JackOut, then a settling time for the contact; the
// last jack signal seen, or nothing.
std::string CheckSteps::WaitForJack(bool in, Clock::time_point deadline) {
  const char* wanted = in ? "JackIn" : "JackOut";
  std::string last;
  for (;;) {
    const LinkEvent event = Wait(deadline, false);
    if (event.kind == LinkEvent::kDeadline)
      return last;
    if (event.kind != LinkEvent::kSignal ||
        (event.signal.member != "JackIn" && event.signal.member != "JackOut"))
      continue;
    // Until the wanted signal has come, the opposite one is ignored; afterwards either is
    // recorded, so the result tells where the contact came to rest.
    if (last.empty() && event.signal.member != wanted)
      continue;
    // The deadline moves once, at the first wanted signal. JackIn followed 100 ms later by JackOut
    // still ends 500 ms after the JackIn, and "JackOut" is returned.
    if (last.empty())
      deadline = Clock::now() + kSettleTime;
    last = event.signal.member;
  }
}

Verdict CheckSteps::Jack(bool in) {
  Show(kWaitingColor);
  link_.DiscardSignals();
  const auto timeout =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeout));
  // A plug already in gives no JackIn to wait for, so it has to come out first. That wait has a
  // full timeout of its own, and the plugging in gets another.
  if (in && JackReadsIn()) {
    Say("the jack reads in already: pull the plug out first");
    if (WaitForJack(false, Clock::now() + timeout).empty()) {
      Verdict verdict{Result::kMissing, "JackState reads in and no JackOut came", {}};
      ShowVerdict(verdict, false);
      return verdict;
    }
  }
  Say(in ? "plug a plug into the headphone jack" : "pull the plug out of the headphone jack");
  const std::string last = WaitForJack(in, Clock::now() + timeout);
  Verdict verdict;
  const char* wanted = in ? "JackIn" : "JackOut";
  if (last.empty()) {
    verdict = {Result::kMissing, std::string("no ") + wanted, {}};
  } else {
    // Read after the settling time and compared with the last signal; a pass needs both to agree
    // with the request. A last JackIn while the state reads out gives kWrong.
    const bool readsIn = JackReadsIn();
    if (last == wanted && readsIn == in) {
      verdict.result = Result::kPass;
    } else {
      verdict = {Result::kWrong,
                 "the last signal was " + last + " but JackState reads " + (readsIn ? "in" : "out"),
                 {}};
    }
  }
  ShowVerdict(verdict, false);
  return verdict;
}

// Shows the item's colour or pulse and, if questions are on, takes the verdict from the operator.
// No pass or fail colour follows, unlike in Press and Jack.
Verdict CheckSteps::Led(const CheckItem& item) {
  const bool pulse = item.kind == ItemKind::kLedPulse;
  if (pulse)
    MustCall(Command::kPulse, item.color, kCheckPulseSeconds);
  else
    Show(item.color);
  char pulseText[96];
  std::snprintf(pulseText, sizeof pulseText, "pulsing %s, dark to full and back every %g s",
                item.colorName.c_str(), kCheckPulseSeconds);
  const std::string what = pulse ? std::string(pulseText) : item.colorName;
  if (!options_.ledQuestions) {
    Say("showing " + what);
    // A pulse is held for one full cycle, so that both dark and full brightness are seen; a steady
    // colour gets kShowTime.
    Hold(pulse ? std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(kCheckPulseSeconds))
               : Clock::duration(kShowTime));
    return {Result::kShown, {}, {}};
  }
  // A line typed before the question must not count as its answer.
  link_.DiscardInput();
  Say("is the LED " + what + "? [y/n]");
  for (;;) {
    // There is no time limit here: the wait ends with an answer, with the end of the input, or
    // with CheckEnded from Wait.
    const LinkEvent event = Wait(Clock::time_point::max(), true);
    if (event.kind == LinkEvent::kInputClosed)
      return {Result::kUnanswered, "standard input ended", {}};
    if (event.kind != LinkEvent::kAnswer)
      continue;
    const std::string answer = Lowered(event.line);
    if (answer == "y" || answer == "yes")
      return {Result::kPass, {}, {}};
    if (answer == "n" || answer == "no")
      return {Result::kNo, "the operator saw something else", {}};
    // An empty line or any other word lands here, and the question is put again without changing
    // the LED.
    Say("answer y or n: is the LED " + what + "?");
  }
}

}  // namespace qn::hidctl::check
