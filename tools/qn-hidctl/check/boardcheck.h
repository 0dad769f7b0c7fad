// qn-hidctl check: the guided check of the board attached to the running daemon, for bring-up
// on the bench and on the production line.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "exitcodes.h"

namespace qn::hidctl::check {

struct CheckOptions {
  double timeout = 10;         // seconds the operator has at each step
  bool ledQuestions = true;    // ask y/n for each LED colour; false: show each for a moment
  bool json = false;           // the report as one JSON object
  std::string busDescription;  // "the system bus" or the address, for the report
};

// Main thread. Prompts on standard error, answers from standard input, the report on standard
// output. kExitOk when every item passed, kExitCheckFailed when one did not; the daemon leaving
// (kExitNotRunning), the bus failing (kExitNoBus), a refused call (its status) or Ctrl-C
// (kExitInterrupted) end it early, with the report of what was done. The LED is off at the end,
// whatever ended the check, as long as the daemon is there to switch it off.
ExitCode RunCheck(sd_bus* bus, const CheckOptions& options);

}  // namespace qn::hidctl::check
