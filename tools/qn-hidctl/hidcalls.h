// The method calls of qn-hidctl on the HID service.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "arguments.h"
#include "callerrors.h"
#include "exitcodes.h"

namespace qn::hidctl {

struct CallOutcome {
  ExitCode code = kExitOk;
  std::string output;  // for standard output on success ("in" or "out" for jack)
  std::string error;   // for standard error on failure
};

// Main thread: what a failed call on bus means, from its error and the result sd-bus gave.
CallFailure ExplainFailedCall(sd_bus* bus, Command command, const sd_bus_error& error, int result);

// Main thread: makes the call that arguments.command stands for (color, pulse, clear, jack)
// and waits for its reply.
CallOutcome CallHid(sd_bus* bus, const Arguments& arguments);

}  // namespace qn::hidctl
