// Ending the process once: exit() the first time, _exit() from inside exit processing.
#include "process_end.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace wpp {
namespace {

std::atomic<bool> exiting{false};
std::atomic<void (*)(void*)> beforeEnd{nullptr};
std::atomic<void*> beforeEndContext{nullptr};

}  // namespace

void set_before_end(void (*hook)(void*), void* context) {
  beforeEndContext.store(context);
  beforeEnd.store(hook);
}

void enter_exit_processing() {
  exiting.store(true);
}

void end_process(int status) {
  if (exiting.exchange(true)) {
    fflush(nullptr);
    _exit(status);
  }
  if (void (*hook)(void*) = beforeEnd.exchange(nullptr))
    hook(beforeEndContext.load());
  exit(status);
}

}  // namespace wpp
