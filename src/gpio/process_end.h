// Ending the process from the engine and the mailbox, also from inside exit processing.
//
// exit() must not be entered again while it runs its handlers (the engine's static destructors
// run there, and a failure they meet would call it a second time). Threads: any.
#pragma once

namespace wpp {

// Owner's thread: `hook(context)` runs once, on the thread that calls end_process, before
// exit processing begins (not from inside it); a null hook clears it. For the time in which
// only the owner's thread can meet an engine failure, so that the hook may stop the owner's
// workers first.
void set_before_end(void (*hook)(void*), void* context);

// Records that exit processing has begun: the engine's static destructors call it first.
void enter_exit_processing();

// exit(status) the first time; inside exit processing, flushes the standard streams and ends
// at once with _exit(status), leaving the handlers still to run undone.
[[noreturn]] void end_process(int status);

}  // namespace wpp
