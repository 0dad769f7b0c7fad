// The entry function's service loop, and how the process ends when the loop ends badly.
#pragma once

#include <dbus-c++/connection.h>

#include <chrono>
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
// Returns when a stop was asked for (a stop signal, also one that came while the server was
// being built): the caller then destroys the server, which writes "Stopping normally", closes
// the connection (CloseConnection) and returns StopExitStatus(). A stop by SIGHUP or SIGQUIT is
// logged here with the status it will end with.
//
// Does not return when the connection to the bus was lost, the loop failed with an exception or
// a part of the server gave up (HidDispatcher::Fail): see ExitAfterFailedService.
void RunService(HidDispatcher& dispatcher, const std::function<void()>& beforeExit);

// How long the stop waits for the bus to answer the release of the name.
inline constexpr std::chrono::milliseconds kStopFlushBound{200};

// Main thread, after the server is gone: asks the bus to release the connection's names and
// runs the loop (sending what is still queued) until it answers, for at most kStopFlushBound,
// then closes the connection; one that got no answer is left open until the process ends. Its
// destruction then asks nothing of the bus: the library's own release waits up to 25 s for a
// bus that does not answer (the bus releases the names of a connection that goes away).
void CloseConnection(HidDispatcher& dispatcher, DBus::Connection& connection);

// Main thread: logs "<what>, quitting with status 1", calls beforeExit (which switches the LED
// off and ends a pulse), and ends the process with kExitServiceFailed. The server is not
// destroyed, since its stop line would report a normal stop; the process-wide objects go as in
// any exit.
[[noreturn]] void ExitAfterFailedService(const char* what, const std::function<void()>& beforeExit);

}  // namespace qn::bus
