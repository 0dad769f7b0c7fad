// The stop signals of both entry functions: blocked from main's first line until handled.
#pragma once

namespace qn::bus {

// Main thread, first line of main: ignores SIGPIPE (a write to a pipe or socket whose reader
// has gone then fails with EPIPE instead of ending the process) and blocks SIGTERM, SIGINT,
// SIGHUP and SIGQUIT, so that one that arrives before the handler is installed waits for it.
// Threads created from here on inherit the mask: create none before InstallStopHandlers.
void BlockStopSignals();

// Main thread, after BlockStopSignals: installs `handler` for the four stop signals, then
// unblocks them; a stop signal that came meanwhile is handled at that moment (handler is
// called on this thread, outside signal context).
void InstallStopHandlers(void (*handler)(int));

// Signal context (the handler): records which signal asked for the stop. Async-signal-safe.
void RecordStopSignal(int signal);

// Any thread: 0 after SIGTERM or SIGINT (or when no signal came); 128 + the signal's number
// once SIGHUP or SIGQUIT came: a stop the service manager must take for a failure, since it
// counts a plain end by SIGHUP as clean and would not restart the service.
int StopExitStatus();

// Any thread: the SIGHUP or SIGQUIT that makes StopExitStatus non-zero, or 0.
int FailureStopSignal();

}  // namespace qn::bus
