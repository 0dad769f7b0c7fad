// The exit statuses of qn-hidctl; each says one kind of failure (listed in --help and README).
#pragma once

namespace qn::hidctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,           // the daemon answered with another error (Failed, NotAvailable)
  kExitUsage = 2,            // unknown command or option, wrong number of arguments
  kExitBadNumber = 3,        // a colour component or interval that is not a valid number
  kExitNotRunning = 4,       // no daemon owns the name on the bus (or it could not be started)
  kExitIntervalRefused = 5,  // the daemon refused the pulse interval (InvalidArgs)
  kExitAccessDenied = 6,     // the bus policy refused the call
  kExitNoBus = 7,            // the bus itself cannot be reached
  kExitNotSupported = 8,     // the running build has no such method (jack on the GPIO board)
  kExitCheckFailed = 9,      // check: an item of the board did not pass
  kExitInterrupted = 130,    // check: stopped by Ctrl-C (SIGINT) or SIGTERM before its end
};

}  // namespace qn::hidctl
