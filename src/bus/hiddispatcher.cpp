// The bus main loop: polls the connection, runs work handed over by other threads, stops on
// request.
#include "bus/hiddispatcher.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>

#include "bus/pollsources.h"
#include "log/log.h"

namespace qn::bus {

namespace {

// Runs the bus connection on one thread: each round of enter() runs the periodic task if due,
// queued tasks and pending messages, then sleeps in poll until a watch, a timeout or the wake-up
// pipe ends the wait. Other threads and signal handlers reach the loop through flags,
// mutex-guarded queues and a byte in that pipe. Watches and timeouts the library removes are
// parked and freed at the start of a later poll, because the current round may still hold pointers
// to them.
short PollEventsFor(unsigned int watchFlags) {
  short events = 0;
  if (watchFlags & DBUS_WATCH_READABLE)
    events |= POLLIN;
  if (watchFlags & DBUS_WATCH_WRITABLE)
    events |= POLLOUT;
  return events;
}

// poll reports hang-up and error conditions without being asked, which is why they are translated
// here but have no counterpart in PollEventsFor.
int WatchFlagsFor(short revents) {
  int flags = 0;
  if (revents & POLLIN)
    flags |= DBUS_WATCH_READABLE;
  if (revents & POLLOUT)
    flags |= DBUS_WATCH_WRITABLE;
  if (revents & POLLHUP)
    flags |= DBUS_WATCH_HANGUP;
  if (revents & (POLLERR | POLLNVAL))
    flags |= DBUS_WATCH_ERROR;
  return flags;
}

}  // namespace

HidDispatcher& HidDispatcher::ForProcess() noexcept {
  // Only a pointer to the object is static, so no destructor is registered to run at exit.
  alignas(HidDispatcher) static unsigned char storage[sizeof(HidDispatcher)];
  static HidDispatcher* const instance = new (storage) HidDispatcher;
  return *instance;
}

HidDispatcher::HidDispatcher() noexcept {
  dbus_threads_init_default();
  int fds[2];
  // Neither end may block: leave() can write to a full pipe from a signal handler, and
  // DrainWakePipe reads until the pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    setupError_ = std::system_error(errno, std::generic_category(), "wake-up pipe").what();
    return;
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

HidDispatcher::~HidDispatcher() {
  // FreeRemoved locks sourcesMutex_ itself, so it has to run before the lock below is taken.
  FreeRemoved();
  qn::MutexLocker lock(sourcesMutex_);
  for (PollWatch* watch : watches_)
    delete watch;
  for (PollTimeout* timeout : timeouts_)
    delete timeout;
  if (Ready()) {
    // The writing end first: a late leave() then fails with EBADF instead of raising SIGPIPE.
    close(wakeWrite_);
    close(wakeRead_);
  }
}

void HidDispatcher::enter() {
  if (!Ready())
    throw std::runtime_error("bus dispatcher not ready: " + setupError_);
  // Makes the first tick due at once.
  nextTick_ = std::chrono::steady_clock::now();
  while (!stopRequested_.load()) {
    RunTickIfDue();
    RunPending();
    dispatch_pending();
    // Runs what the handlers just dispatched have posted, before the loop goes to sleep.
    RunPending();
    if (!Connected()) {
      connectionLost_.store(true);
      return;
    }
    // A handler or task may have asked for the stop in this round; leaving here avoids one more
    // wait.
    if (stopRequested_.load())
      return;
    PollOnce();
  }
}

void HidDispatcher::leave() {
  // write may change errno, which the code interrupted by a signal may be about to read.
  const int savedErrno = errno;
  stopRequested_.store(true);
  const char byte = 's';
  // A full pipe already wakes the loop; nothing else can go wrong that the loop would miss.
  ssize_t written = write(wakeWrite_, &byte, 1);
  (void)written;
  errno = savedErrno;
}

void HidDispatcher::Fail(const std::string& reason) {
  {
    // The reason is stored before leave() is called, so that it is already there when the loop
    // ends.
    qn::MutexLocker lock(failureMutex_);
    if (failure_.empty())
      failure_ = reason.empty() ? "The service failed" : reason;
  }
  leave();
}

std::string HidDispatcher::Failure() const {
  qn::MutexLocker lock(failureMutex_);
  return failure_;
}

void HidDispatcher::SetTick(std::chrono::milliseconds interval, std::function<void()> task) {
  // With an interval of zero the tick would be due in every round, and the loop would never sleep.
  tickInterval_ = std::max(interval, std::chrono::milliseconds(1));
  tick_ = std::move(task);
}

void HidDispatcher::RunTickIfDue() {
  if (!tick_)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextTick_)
    return;
  // Keeps its rhythm; a loop that fell a whole interval behind starts it again from now.
  nextTick_ += tickInterval_;
  // With an interval of 100 ms and a tick due at 1000, running at 1030 sets the next one to 1100;
  // running at 1250 finds 1100 already past and sets 1350.
  if (nextTick_ <= now)
    nextTick_ = now + tickInterval_;
  try {
    tick_();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Bus dispatcher's periodic task failed: " << e.what() << std::endl;
  }
}

void HidDispatcher::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    RunPending();
    dispatch_pending();
    RunPending();
    // Tested after a full pass of work, so even a bound of zero gets one pass.
    if (done() || !Connected())
      return;
    // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait before the
    // deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return;
    PollOnce(static_cast<int>(left.count()));
  }
}

void HidDispatcher::Post(std::function<void()> task) {
  {
    qn::MutexLocker lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  // The byte follows the queued task, so a loop woken by it finds the task in the queue.
  Wake();
}

void HidDispatcher::Wake() {
  // A full pipe already wakes the loop.
  const char byte = 'w';
  ssize_t written = write(wakeWrite_, &byte, 1);
  (void)written;
}

void HidDispatcher::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    qn::MutexLocker lock(tasksMutex_);
    // Taking the whole queue lets the tasks run without the mutex, so a task may itself call Post;
    // what it posts waits for the next batch.
    batch.swap(tasks_);
  }
  for (std::function<void()>& task : batch) {
    try {
      task();
    } catch (const std::exception& e) {
      // A task that throws a standard exception is logged, and the rest of the batch still runs.
      std::clog << kLogErr << "Bus dispatcher dropped a queued task: " << e.what() << std::endl;
    }
  }
}

void HidDispatcher::WatchConnection(DBus::Connection& connection) {
  connection_ = &connection;
}

// Without a watched connection this is true, so the loop then ends only through a stop request.
bool HidDispatcher::Connected() const {
  return connection_ == nullptr || connection_->connected();
}

DBus::Watch* HidDispatcher::add_watch(DBus::Watch::Internal* internal) {
  auto* watch = new PollWatch(internal);
  qn::MutexLocker lock(sourcesMutex_);
  watches_.push_back(watch);
  return watch;
}

void HidDispatcher::rem_watch(DBus::Watch* watch) {
  qn::MutexLocker lock(sourcesMutex_);
  auto it = std::find(watches_.begin(), watches_.end(), watch);
  if (it == watches_.end())
    return;
  // The object is moved to the removed list, not deleted: PollOnce may be holding its pointer in
  // polled.
  watches_.erase(it);
  removedWatches_.push_back(watch);
}

DBus::Timeout* HidDispatcher::add_timeout(DBus::Timeout::Internal* internal) {
  auto* timeout = new PollTimeout(internal);
  qn::MutexLocker lock(sourcesMutex_);
  timeouts_.push_back(timeout);
  return timeout;
}

void HidDispatcher::rem_timeout(DBus::Timeout* timeout) {
  qn::MutexLocker lock(sourcesMutex_);
  auto it = std::find(timeouts_.begin(), timeouts_.end(), timeout);
  if (it == timeouts_.end())
    return;
  timeouts_.erase(it);
  removedTimeouts_.push_back(timeout);
}

void HidDispatcher::FreeRemoved() {
  std::vector<DBus::Watch*> watches;
  std::vector<DBus::Timeout*> timeouts;
  {
    qn::MutexLocker lock(sourcesMutex_);
    watches.swap(removedWatches_);
    timeouts.swap(removedTimeouts_);
  }
  for (DBus::Watch* watch : watches)
    delete watch;
  for (DBus::Timeout* timeout : timeouts)
    delete timeout;
}

// Compares pointers without dereferencing them.
bool HidDispatcher::IsRegistered(const DBus::Watch* watch) {
  qn::MutexLocker lock(sourcesMutex_);
  return std::find(watches_.begin(), watches_.end(), watch) != watches_.end();
}

bool HidDispatcher::IsRegistered(const DBus::Timeout* timeout) {
  qn::MutexLocker lock(sourcesMutex_);
  return std::find(timeouts_.begin(), timeouts_.end(), timeout) != timeouts_.end();
}

int HidDispatcher::PollTimeoutMs() {
  // Messages already received would not make the socket readable again, so the loop must not sleep
  // on them.
  if (has_something_to_dispatch())
    return 0;
  int result = -1;
  const auto now = PollTimeout::Clock::now();
  if (tick_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - now).count();
    result = static_cast<int>(std::max<decltype(left)>(0, left));
  }
  qn::MutexLocker lock(sourcesMutex_);
  for (const PollTimeout* timeout : timeouts_) {
    if (!timeout->enabled())
      continue;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout->Deadline() - now).count();
    int ms = static_cast<int>(std::max<decltype(left)>(0, left));
    // A negative result means no limit so far: starting from -1, timeouts of 40 and 15 ms give 40,
    // then 15.
    if (result < 0 || ms < result)
      result = ms;
  }
  return result;
}

void HidDispatcher::PollOnce(int limitMs) {
  // Safe for the pointers of the last round, whose list ended with it; the new list is built only
  // afterwards.
  FreeRemoved();
  std::vector<pollfd> fds;
  std::vector<PollWatch*> polled;
  // The pipe takes slot 0, so polled[i] belongs to fds[i + 1]. Both lists must grow together in
  // the loop below.
  fds.push_back({wakeRead_, POLLIN, 0});
  {
    qn::MutexLocker lock(sourcesMutex_);
    for (PollWatch* watch : watches_) {
      if (!watch->enabled())
        continue;
      fds.push_back({watch->descriptor(), PollEventsFor(watch->flags()), 0});
      polled.push_back(watch);
    }
  }

  int timeoutMs = PollTimeoutMs();
  // A limit of 50 replaces an unlimited wait (-1) or one of 80 ms, but leaves a wait of 20 ms
  // alone.
  if (limitMs >= 0 && (timeoutMs < 0 || timeoutMs > limitMs))
    timeoutMs = limitMs;
  const int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0)
    return;  // EINTR: a signal; the loop condition decides.

  // The pipe is emptied before the queue is next read: a task posted earlier is found in that
  // queue, and a later one leaves a new byte for the next poll.
  if (fds[0].revents != 0)
    DrainWakePipe();
  for (size_t i = 0; i < polled.size(); ++i) {
    const short revents = fds[i + 1].revents;
    // Handling one watch may make libdbus remove or replace others; a sending thread removes
    // them when it finds the connection broken (the loop then ends), and the objects stay until
    // the next poll.
    if (revents == 0 || !IsRegistered(polled[i]))
      continue;
    polled[i]->handle(WatchFlagsFor(revents));
  }
  HandleExpiredTimeouts();
}

void HidDispatcher::DrainWakePipe() {
  char buffer[256];
  while (read(wakeRead_, buffer, sizeof buffer) > 0) {
  }
}

void HidDispatcher::HandleExpiredTimeouts() {
  const auto now = PollTimeout::Clock::now();
  // Collected under the lock and handled after its release, because a handler may add or remove
  // timeouts, which takes the same mutex.
  std::vector<PollTimeout*> expired;
  {
    qn::MutexLocker lock(sourcesMutex_);
    for (PollTimeout* timeout : timeouts_) {
      if (timeout->enabled() && timeout->Deadline() <= now)
        expired.push_back(timeout);
    }
  }
  for (PollTimeout* timeout : expired) {
    // An earlier handler of this batch may have removed this timeout; its object still exists but
    // must not fire.
    if (!IsRegistered(timeout))
      continue;
    timeout->Rearm();
    timeout->handle();
  }
}

}  // namespace qn::bus
