// Ending the process once: exit() the first time, _exit() from inside exit processing.
#include "process_end.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace wpp {
namespace {

std::atomic<bool> exiting{false};

}  // namespace

void enter_exit_processing() {
  exiting.store(true);
}

void end_process(int status) {
  if (exiting.exchange(true)) {
    fflush(nullptr);
    _exit(status);
  }
  exit(status);
}

}  // namespace wpp
