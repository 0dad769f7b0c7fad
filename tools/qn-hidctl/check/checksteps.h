// The steps of qn-hidctl check: each item's prompt, its wait for the operator and the daemon,
// its verdict, and the LED calls that show the progress.
#pragma once

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>

#include "boardcheck.h"
#include "checkplan.h"
#include "exitcodes.h"
#include "hidcalls.h"
#include "operatorlink.h"
#include "pressjudge.h"

namespace qn::hidctl::check {

// What ended the check before its last item: the status it ends with, and why (what()).
struct CheckEnded : std::runtime_error {
  CheckEnded(ExitCode exitCode, const std::string& why) : std::runtime_error(why), code(exitCode) {}
  ExitCode code;
};

// One check run's steps. Main thread, like the link it waits on.
class CheckSteps {
 public:
  CheckSteps(sd_bus* bus, OperatorLink& link, const BoardTraits& board,
             const CheckOptions& options);

  // Prompts for item (index of count, from 1), waits and judges it; throws CheckEnded when the
  // check cannot go on (Ctrl-C, the daemon or the bus gone, a refused call).
  Verdict Run(const CheckItem& item, size_t index, size_t count);

  // A line on standard error, after the present step's "[i/n] ".
  void Say(const std::string& text) const;

  // Switches the LED off; false (with the reason on standard error) when the daemon refused.
  bool LedOff();

 private:
  CallOutcome Call(Command command, Rgb color, double interval);
  void MustCall(Command command, Rgb color = {}, double interval = 0);
  void Show(Rgb color);
  bool JackReadsIn();
  LinkEvent Wait(Clock::time_point deadline, bool answers);
  void Hold(Clock::duration time);
  void ShowVerdict(const Verdict& verdict, bool shownPass);
  std::string WaitForJack(bool in, Clock::time_point deadline);
  Verdict Press(const CheckItem& item);
  Verdict Jack(bool in);
  Verdict Led(const CheckItem& item);

  sd_bus* bus_;
  OperatorLink& link_;
  const BoardTraits& board_;
  const CheckOptions& options_;
  std::string step_;
  Verdict jackIn_;
};

}  // namespace qn::hidctl::check
