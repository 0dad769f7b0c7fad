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

// What became of the connection a call failed on.
enum class Connection {
  kRunning,  // authenticated and registered on the bus, still open
  kBroken,   // closed, or never through authentication and Hello
};

// Any thread. errorName and errorText are those of the error reply (or of sd-bus, for a local
// failure) to the method call that command makes, connection the state of the connection after
// it. A failure of the transport (a connection that is broken, Disconnected, NoServer, an errno
// of sd-bus as System.Error.E...) is the bus's, never the daemon's.
CallFailure ExplainCallError(Command command, const std::string& errorName,
                             const std::string& errorText, Connection connection);

}  // namespace qn::hidctl
