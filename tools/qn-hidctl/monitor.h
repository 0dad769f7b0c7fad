// qn-hidctl monitor: every signal of the HID service as it arrives, one line each.
#pragma once

#include <systemd/sd-bus.h>

#include "exitcodes.h"

namespace qn::hidctl {

// Main thread: prints until SIGINT or SIGTERM (kExitOk) or until the bus connection is lost
// (kExitNoBus). json selects one JSON object per line. Notes about the daemon leaving or
// joining the bus go to standard error.
ExitCode RunMonitor(sd_bus* bus, const char* busDescription, bool json);

}  // namespace qn::hidctl
