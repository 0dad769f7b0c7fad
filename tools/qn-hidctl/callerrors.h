// What a failed call of the HID service means to the operator: an exit status and a message.
#pragma once

#include <string>

#include "arguments.h"
#include "exitcodes.h"

namespace qn::hidctl {

struct CallFailure {
  ExitCode code = kExitFailed;
  std::string message;  // one line for standard error, without the program name
};

// Any thread. errorName and errorText are those of the error reply (or of sd-bus, for a local
// failure) to the method call that command makes.
CallFailure ExplainCallError(Command command, const std::string& errorName,
                             const std::string& errorText);

}  // namespace qn::hidctl
