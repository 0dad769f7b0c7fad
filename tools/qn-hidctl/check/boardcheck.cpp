// qn-hidctl check: the guided check of the board attached to the running daemon.
#include "boardcheck.h"

#include <cstdio>
#include <ctime>

#include "boardkind.h"
#include "bus/busnames.h"
#include "checkplan.h"
#include "checkreport.h"
#include "checksteps.h"
#include "hidcalls.h"
#include "operatorlink.h"
#include "pressjudge.h"

namespace qn::hidctl::check {

namespace {

// Runs the whole guided check and turns it into a report and an exit status. RunCheck first makes
// sure the daemon is present, learns the board from its introspection and clears the LED; a
// failure in these steps returns at once without a report. After that it runs the planned items in
// order through one CheckSteps session, and a CheckEnded exception stops the work but not the
// loop. The report is printed to standard output in either case, while progress and errors go to
// standard error.
timespec WallClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The JSON form gets its line end here, the text form is written as it comes. Flushing pushes the
// report out before the function returns.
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
  // A pointer is enough because TraitsOf returns a reference to a constant that lives as long as
  // the program.
  report.board = &board;
  report.daemon = link.Daemon();
  report.bus = options.busDescription;
  report.started = WallClock();
  CheckSteps session(bus, link, board, options);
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
    // Once the check has ended, the remaining items are still listed as not run, so the report
    // covers the full plan. If item 3 of 9 ends it, item 3 carries the reason and items 4 to 9
    // have none.
    if (ended != kExitOk) {
      item.verdict = {Result::kNotRun, {}, {}};
      report.items.push_back(item);
      continue;
    }
    const auto start = Clock::now();
    try {
      // The item number is passed counting from 1, together with the total.
      item.verdict = session.Run(plan[i], i + 1, plan.size());
      item.seconds = SecondsSince(start);
      item.finished = WallClock();
      std::string line = item.item.name + ": " + ResultName(item.verdict.result);
      if (!item.verdict.detail.empty())
        line += " (" + item.verdict.detail + ")";
      session.Say(line);
    } catch (const CheckEnded& end) {
      // Keeps the status for the return value and the reason for the report. The interrupted item
      // gets no duration or finish time, because the exception skips those assignments.
      ended = end.code;
      report.endedEarly = end.what();
      item.verdict = {Result::kNotRun, end.what(), {}};
      std::fprintf(stderr, "qn-hidctl: %s\n", end.what());
    }
    report.items.push_back(item);
  }
  // With the daemon or the bus gone there is nobody to take the call; after any other ending, an
  // interrupt included, the LED is switched off before the report is printed.
  if (ended != kExitNotRunning && ended != kExitNoBus)
    session.LedOff();
  report.finished = WallClock();
  Print(report, options.json);
  // An early end takes precedence over the verdicts, so its status is returned even if an item had
  // already failed.
  if (ended != kExitOk)
    return ended;
  return AllPassed(report) ? kExitOk : kExitCheckFailed;
}

}  // namespace qn::hidctl::check
