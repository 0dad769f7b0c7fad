// The reference of the idle cost: a process that does nothing but a daemon's waits, one thread
// per wait, and blocks its main thread until SIGTERM.
//
// Arguments: poll:US[xN] (a kernel wait on N descriptors, 1 by default, with a time-out of US
// microseconds, as a GPIO watcher waits for edges on its lines) or sleep:US (a plain sleep, as the
// press timer and the pulse do).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxDescriptors = 16;
int idlePipes[kMaxDescriptors][2];

[[noreturn]] void PollLoop(long us, int descriptors) {
  const timespec timeout{us / 1000000, (us % 1000000) * 1000};
  pollfd fds[kMaxDescriptors];
  for (int i = 0; i < descriptors; ++i)
    fds[i] = {idlePipes[i][0], POLLIN, 0};
  for (;;)
    ppoll(fds, static_cast<nfds_t>(descriptors), &timeout, nullptr);
}

[[noreturn]] void SleepLoop(long us) {
  for (;;)
    usleep(static_cast<useconds_t>(us));
}

}  // namespace

int main(int argc, char** argv) {
  for (auto& p : idlePipes) {
    if (pipe(p) != 0)
      return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the workers inherit the mask
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto colon = arg.find(':');
    char* end = nullptr;
    const long us = colon == std::string::npos ? 0 : std::strtol(arg.c_str() + colon + 1, &end, 10);
    const long descriptors = end != nullptr && *end == 'x' ? std::strtol(end + 1, nullptr, 10) : 1;
    if (us <= 0 || descriptors < 1 || descriptors > kMaxDescriptors) {
      fprintf(stderr, "usage: %s poll:US[xN]|sleep:US ...\n", argv[0]);
      return 2;
    }
    if (arg.compare(0, colon, "poll") == 0)
      std::thread(PollLoop, us, static_cast<int>(descriptors)).detach();
    else
      std::thread(SleepLoop, us).detach();
  }
  puts("ready");
  fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
