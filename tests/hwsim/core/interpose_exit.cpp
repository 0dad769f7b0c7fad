// Interposed exit and _exit: entries into exit processing are counted, and a process that ends
// with _exit from inside exit processing still leaves its exit report.
#include <stdlib.h>
#include <unistd.h>

#include "process_exit.h"
#include "real_libc.h"

extern "C" {

void exit(int status) noexcept {
  qnhwsim::NoteExitEntered();
  qnhwsim::libc::Exit(status);
}

// Only after exit() has begun: a child's _exit after fork, or a signal handler's, passes
// straight through.
void _exit(int status) {
  if (qnhwsim::ExitEntries() > 0)
    qnhwsim::FinishProcess();
  qnhwsim::libc::UnderscoreExit(status);
}

}  // extern "C"
