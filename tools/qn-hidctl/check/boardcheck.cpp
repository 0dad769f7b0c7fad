// qn-hidctl check: the guided check of the board attached to the running daemon.
#include "boardcheck.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "boardkind.h"
#include "bus/busnames.h"
#include "checkplan.h"
#include "checkreport.h"
#include "hidcalls.h"
#include "operatorlink.h"
#include "pressjudge.h"

namespace qn::hidctl::check {

namespace {

// The LED while the check waits for the operator, and for a step's pass or failure.
constexpr Rgb kWaitingColor{255, 96, 0};
constexpr Rgb kPassColor{0, 255, 0};
constexpr Rgb kFailColor{255, 0, 0};
// How long each colour is shown when nobody is asked about it.
constexpr std::chrono::milliseconds kShowTime{1000};

// What ended the check before its last item.
struct Ended : std::runtime_error {
  Ended(ExitCode exitCode, const std::string& why) : std::runtime_error(why), code(exitCode) {}
  ExitCode code;
};

timespec WallClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  return std::to_string((ms + 999) / 1000) + " s";
}

// One check run: its steps, their prompts and the LED calls. Main thread.
class Session {
 public:
  Session(sd_bus* bus, OperatorLink& link, const BoardTraits& board, const CheckOptions& options)
      : bus_(bus), link_(link), board_(board), options_(options) {}

  // Judges item (index of count, from 1); throws Ended when the check cannot go on.
  Verdict Run(const CheckItem& item, size_t index, size_t count) {
    step_ = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
    switch (item.kind) {
      case ItemKind::kButton:
      case ItemKind::kLongPress:
        return Press(item);
      case ItemKind::kJackIn:
        jackIn_ = Jack(true);
        return jackIn_;
      case ItemKind::kJackOut:
        if (jackIn_.result != Result::kPass)
          return {Result::kNotRun, "needs jack in to pass first", {}};
        return Jack(false);
      case ItemKind::kLedColor:
      case ItemKind::kLedPulse:
        return Led(item);
    }
    return {};
  }

  void Say(const std::string& text) const {
    std::fprintf(stderr, "%s%s\n", step_.c_str(), text.c_str());
    std::fflush(stderr);
  }

  // Switches the LED off; false (with the reason on standard error) when the daemon refused.
  bool LedOff() {
    const CallOutcome outcome = Call(Command::kClear, {}, 0);
    if (outcome.code != kExitOk)
      std::fprintf(stderr, "qn-hidctl: could not switch the LED off: %s\n", outcome.error.c_str());
    return outcome.code == kExitOk;
  }

 private:
  CallOutcome Call(Command command, Rgb color, double interval) {
    Arguments arguments;
    arguments.command = command;
    arguments.color = color;
    arguments.interval = interval;
    return CallHid(bus_, arguments);
  }

  void MustCall(Command command, Rgb color = {}, double interval = 0) {
    const CallOutcome outcome = Call(command, color, interval);
    if (outcome.code != kExitOk)
      throw Ended(outcome.code, outcome.error);
  }

  void Show(Rgb color) { MustCall(Command::kColor, color); }

  bool JackReadsIn() {
    const CallOutcome outcome = Call(Command::kJack, {}, 0);
    if (outcome.code != kExitOk)
      throw Ended(outcome.code, outcome.error);
    return outcome.output == "in";
  }

  // The next event before deadline; what ends the check is thrown.
  LinkEvent Wait(Clock::time_point deadline, bool answers) {
    LinkEvent event = link_.Next(deadline, answers);
    switch (event.kind) {
      case LinkEvent::kStop:
        throw Ended(kExitInterrupted, "stopped by " + event.detail);
      case LinkEvent::kDaemonLeft:
        throw Ended(kExitNotRunning, "the HID daemon left the bus");
      case LinkEvent::kBusLost:
        throw Ended(kExitNoBus, "the bus connection was lost: " + event.detail);
      default:
        return event;
    }
  }

  // Waits for time to pass; signals that come meanwhile are dropped.
  void Hold(Clock::duration time) {
    const auto until = Clock::now() + time;
    while (Wait(until, false).kind != LinkEvent::kDeadline) {
    }
  }

  Verdict Press(const CheckItem& item) {
    Show(kWaitingColor);
    link_.DiscardSignals();
    const bool longPress = item.kind == ItemKind::kLongPress;
    Say(longPress ? "hold " + item.button + " for " + HoldText(board_.longPressMs)
                  : "press " + item.button);
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.timeout));
    PressJudge judge(board_, item.kind, item.button, Clock::now(), timeout);
    bool shown = false;
    for (;;) {
      const LinkEvent event = Wait(judge.Deadline(), false);
      if (event.kind == LinkEvent::kDeadline)
        break;
      if (event.kind != LinkEvent::kSignal)
        continue;
      judge.Feed(event.signal, Clock::now());
      if (!shown && (judge.Complete() || judge.OtherCame())) {
        shown = true;
        Show(judge.OtherCame() ? kFailColor : kPassColor);
      }
    }
    Verdict verdict = judge.Judge();
    ShowVerdict(verdict, shown);
    return verdict;
  }

  // Shows green or red for the verdict, unless the colour already shown says it.
  void ShowVerdict(const Verdict& verdict, bool shownPass) {
    if (IsSuccess(verdict.result) && shownPass)
      return;
    Show(IsSuccess(verdict.result) ? kPassColor : kFailColor);
    Hold(kSettleTime);
  }

  // Waits until deadline for JackIn (in) or JackOut, then a settling time for the contact; the
  // last jack signal seen, or nothing.
  std::string WaitForJack(bool in, Clock::time_point deadline) {
    const char* wanted = in ? "JackIn" : "JackOut";
    std::string last;
    for (;;) {
      const LinkEvent event = Wait(deadline, false);
      if (event.kind == LinkEvent::kDeadline)
        return last;
      if (event.kind != LinkEvent::kSignal ||
          (event.signal.member != "JackIn" && event.signal.member != "JackOut"))
        continue;
      if (last.empty() && event.signal.member != wanted)
        continue;
      if (last.empty())
        deadline = Clock::now() + kSettleTime;
      last = event.signal.member;
    }
  }

  Verdict Jack(bool in) {
    Show(kWaitingColor);
    link_.DiscardSignals();
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.timeout));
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
      const bool readsIn = JackReadsIn();
      if (last == wanted && readsIn == in) {
        verdict.result = Result::kPass;
      } else {
        verdict = {
            Result::kWrong,
            "the last signal was " + last + " but JackState reads " + (readsIn ? "in" : "out"),
            {}};
      }
    }
    ShowVerdict(verdict, false);
    return verdict;
  }

  Verdict Led(const CheckItem& item) {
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
      Hold(pulse ? std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(kCheckPulseSeconds))
                 : Clock::duration(kShowTime));
      return {Result::kShown, {}, {}};
    }
    link_.DiscardInput();
    Say("is the LED " + what + "? [y/n]");
    for (;;) {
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
      Say("answer y or n: is the LED " + what + "?");
    }
  }

  sd_bus* bus_;
  OperatorLink& link_;
  const BoardTraits& board_;
  const CheckOptions& options_;
  std::string step_;
  Verdict jackIn_;
};

void Print(const CheckReport& report, bool json) {
  const std::string text = json ? FormatReportJson(report) + "\n" : FormatReportText(report);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

ExitCode RunCheck(sd_bus* bus, const CheckOptions& options) {
  OperatorLink link(bus);
  if (link.Daemon().empty()) {
    std::fprintf(stderr, "qn-hidctl: the HID daemon is not running (nobody owns %s on this bus)\n",
                 bus::kServiceName);
    return kExitNotRunning;
  }
  const BoardQuery query = QueryBoardKind(bus);
  if (!query.kind) {
    std::fprintf(stderr, "qn-hidctl: %s\n", query.failure.message.c_str());
    return query.failure.code;
  }
  const BoardTraits& board = TraitsOf(*query.kind);
  CheckReport report;
  report.board = &board;
  report.daemon = link.Daemon();
  report.bus = options.busDescription;
  report.started = WallClock();
  Session session(bus, link, board, options);
  // The LED starts dark; a daemon that refuses that call refuses every other one too.
  {
    Arguments clear;
    clear.command = Command::kClear;
    const CallOutcome outcome = CallHid(bus, clear);
    if (outcome.code != kExitOk) {
      std::fprintf(stderr, "qn-hidctl: %s\n", outcome.error.c_str());
      return outcome.code;
    }
  }
  const std::vector<CheckItem> plan = PlanCheck(board.kind);
  std::fprintf(stderr,
               "qn-hidctl: checking the %s (daemon %s on %s): %zu items, %g s for each; "
               "Ctrl-C stops\n",
               board.description, report.daemon.c_str(), report.bus.c_str(), plan.size(),
               options.timeout);
  ExitCode ended = kExitOk;
  for (size_t i = 0; i < plan.size(); ++i) {
    ItemReport item;
    item.item = plan[i];
    if (ended != kExitOk) {
      item.verdict = {Result::kNotRun, {}, {}};
      report.items.push_back(item);
      continue;
    }
    const auto start = Clock::now();
    try {
      item.verdict = session.Run(plan[i], i + 1, plan.size());
      item.seconds = SecondsSince(start);
      item.finished = WallClock();
      std::string line = item.item.name + ": " + ResultName(item.verdict.result);
      if (!item.verdict.detail.empty())
        line += " (" + item.verdict.detail + ")";
      session.Say(line);
    } catch (const Ended& end) {
      ended = end.code;
      report.endedEarly = end.what();
      item.verdict = {Result::kNotRun, end.what(), {}};
      std::fprintf(stderr, "qn-hidctl: %s\n", end.what());
    }
    report.items.push_back(item);
  }
  if (ended != kExitNotRunning && ended != kExitNoBus)
    session.LedOff();
  report.finished = WallClock();
  Print(report, options.json);
  if (ended != kExitOk)
    return ended;
  return AllPassed(report) ? kExitOk : kExitCheckFailed;
}

}  // namespace qn::hidctl::check
