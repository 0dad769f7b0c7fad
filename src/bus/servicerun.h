// The entry function's service loop, and how the process ends when the loop ends badly.
#pragma once

#include <functional>

#include "bus/hiddispatcher.h"

namespace qn::bus {

// Exit status after the bus connection was lost or the loop failed while serving.
inline constexpr int kExitServiceFailed = 1;

// Main thread, first thing in the entry function: memory blocks of a large bus message (any local
// peer may send megabytes, to Introspect for example) go back to the system as soon as they are
// freed, instead of staying in the process's heap for the rest of its life.
void ReturnLargeBlocksToTheSystem();

// Main thread, with the server built and published: runs the dispatcher loop.
//
// Returns when a stop was asked for (SIGTERM or SIGINT, also one that came while the server was
// being built): the caller then destroys the server, which writes "Stopping normally", and
// returns 0.
//
// Does not return when the connection to the bus was lost or the loop failed with an exception:
// see ExitAfterFailedService.
void RunService(HidDispatcher& dispatcher, const std::function<void()>& beforeExit);

// Main thread: logs "<what>, quitting with status 1", calls beforeExit (which switches the LED
// off and ends a pulse), and ends the process with kExitServiceFailed. The server is not
// destroyed, since its stop line would report a normal stop; the process-wide objects go as in
// any exit.
[[noreturn]] void ExitAfterFailedService(const char* what, const std::function<void()>& beforeExit);

}  // namespace qn::bus
