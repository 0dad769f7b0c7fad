// The end of the host process as the shim sees it: exit() entries and the last words.
#pragma once

namespace qnhwsim {

// Counts an entry into exit(); the interposed exit calls it. Any thread.
void NoteExitEntered();
// How many times exit() has been entered in this process.
int ExitEntries();

// Stops the control server and writes the exit report, once per process (start-up's exit
// handler, or the interposed _exit of a process that ends from inside exit processing).
void FinishProcess();

}  // namespace qnhwsim
