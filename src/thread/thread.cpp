// Worker thread start, stop, failure report and reclamation.
#include "thread/thread.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "log/log.h"

// Runs a subclass's loop on one POSIX thread and reports its failure through a signal. The new
// thread goes from thread_threadStarter through ThreadStarter into ThreadFunc, which repeats
// ThreadLoop until running is cleared. Two states are kept apart: running tells the loop to go on,
// workerJoinable says that wthread must still be joined or detached. A worker that ends by itself
// leaves the first false and the second true. controlMutex guards the handle and is released
// before each pthread_join.
QN_DEFINE_MSG_EXCEPTION(ThreadException)

namespace {
constexpr useconds_t kIdleLoopSleepUs = 25000;

[[noreturn]] void ThrowStartError(int error) {
  switch (error) {
    case EAGAIN:
      throw ThreadException(
          "Cannot create thread: Error EAGAIN - The system lacked the neccesary resources to "
          "create another thread, or PTHREAD_THREADS_MAX is exceeded");
    case EINVAL:
      throw ThreadException(
          "Cannot create thread: Error EINVAL - The value specified by attr (in "
          "pthread_create) is invalid");
    default:  // EPERM
      throw ThreadException(
          "Cannot create thread: Error EPERM - The caller does not have approproate permission "
          "to set the required scheduling permissions or scheduling policy");
  }
}

// Must list the same codes as ThrowStartError, whose default case words every other code as EPERM.
bool IsReportedStartError(int error) {
  return error == EAGAIN || error == EINVAL || error == EPERM;
}

[[noreturn]] void ThrowStopError(int error) {
  switch (error) {
    case EINVAL:
      throw ThreadException(
          "Cannot end thread: Error EINVAL - The implementation has detected that the value "
          "specified by thread does not refer to a joinable thread.");
    case ESRCH:
      throw ThreadException(
          "Cannot end thread: Error ESRCH - No thread could be found corresponding to that "
          "specified by the given thread ID.");
    default:  // EDEADLK
      throw ThreadException(
          "Cannot end thread: Error EDEADLK - A deadlock was detected or the value of thread "
          "specifies the calling thread.");
  }
}

bool IsReportedStopError(int error) {
  return error == EINVAL || error == ESRCH || error == EDEADLK;
}
}  // namespace

void* thread_threadStarter(void* arg) {
  static_cast<Thread*>(arg)->ThreadStarter();
  return nullptr;
}

Thread::Thread() {
  pthread_mutexattr_init(&mutexAttr);
  pthread_mutexattr_settype(&mutexAttr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &mutexAttr);
}

Thread::~Thread() {
  if (running) {
    // An exception leaving a destructor ends the process, so a failed stop is only logged.
    try {
      ThreadStop();
    } catch (const std::exception& e) {
      std::clog << kLogErr << e.what() << std::endl;
    }
  }
  // Covers the worker that ended by itself, for which running is already false and ThreadStop was
  // skipped.
  ReclaimEndedWorker();
  onThreadError.disconnect_all_slots();
  pthread_mutex_destroy(&mutex);
  pthread_mutexattr_destroy(&mutexAttr);
}

void Thread::ThreadStart() {
  // Takes a second pass only after joining an ended worker: the lock was dropped for the join, so
  // running is tested afresh.
  for (;;) {
    pthread_t ended{};
    {
      qn::MutexLocker lock(controlMutex);
      if (running) {
        return;
      }
      if (workerJoinable && !pthread_equal(wthread, pthread_self())) {
        // A worker that ended by an error (or is still reporting it): join it outside
        // the lock, since its slots may call ThreadStart themselves.
        ended = wthread;
        workerJoinable = false;
      } else {
        if (workerJoinable) {
          pthread_detach(wthread);  // restarted from a slot on the ended worker itself
          workerJoinable = false;
        }
        // Set before the thread exists, because ThreadFunc tests it at once and would return
        // without a single iteration. A failed creation takes it back.
        running = true;
        const int error = pthread_create(&wthread, nullptr, thread_threadStarter, this);
        if (error == 0) {
          workerJoinable = true;
          return;
        }
        running = false;
        if (IsReportedStartError(error)) {
          ThrowStartError(error);
        }
        return;
      }
    }
    pthread_join(ended, nullptr);
  }
}

void Thread::ThreadStop() {
  pthread_t worker{};
  {
    qn::MutexLocker lock(controlMutex);
    // The exchange lets just one caller go on to the join. A worker that ended by itself is left
    // for ThreadStart or the destructor to reclaim.
    if (!running.exchange(false)) {
      return;
    }
    worker = wthread;
    // Gives up the claim on the handle under the lock, so that ReclaimEndedWorker does not join
    // the same thread again.
    workerJoinable = false;
  }
  // Joined without the lock: a failing worker's slot may call ThreadStart, which needs
  // controlMutex, and each would wait for the other. The join lasts until the current ThreadLoop
  // returns.
  const int error = pthread_join(worker, nullptr);
  if (error == 0) {
    return;
  }
  if (error == EDEADLK) {
    // Called on the worker itself: it stays to be reclaimed once it has ended.
    qn::MutexLocker lock(controlMutex);
    workerJoinable = true;
  }
  if (IsReportedStopError(error)) {
    ThrowStopError(error);
  }
}

bool Thread::ThreadRunning() {
  return running;
}

void Thread::MutexLock() {
  pthread_mutex_lock(&mutex);
}

void Thread::MutexUnlock() {
  pthread_mutex_unlock(&mutex);
}

bool Thread::MakeRealtime() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  // Stays in place when there is no joinable worker, so that case takes the failure path below.
  int error = ESRCH;
  {
    qn::MutexLocker lock(controlMutex);
    // A joined worker's handle may already name another thread of the process.
    if (workerJoinable) {
      error = pthread_setschedparam(wthread, SCHED_FIFO, &param);
    }
  }
  if (error != 0) {
    std::clog << kLogWarning << "Unsuccessful in setting thread realtime priority" << std::endl;
    return false;
  }
  return true;
}

void Thread::ThreadFunc() {
  while (running) {
    ThreadLoop();
  }
}

void Thread::ThreadLoop() {
  usleep(kIdleLoopSleepUs);
}

void Thread::ThreadStarter() {
  try {
    ThreadFunc();
    running = false;
  } catch (const std::exception& failure) {
    // Cleared before the signal, or a slot's ThreadStart would find the object running and do
    // nothing. It is not written again afterwards, so a restart from a slot keeps its true.
    running = false;
    const ThreadException report{std::string(failure.what())};
    try {
      onThreadError(this, report);
    } catch (const std::exception& e) {
      // Nothing is left to report to: the worker ends here either way.
      std::clog << kLogErr << "Thread error handler failed: " << e.what() << std::endl;
    }
  }
}

void Thread::ReclaimEndedWorker() {
  pthread_t ended{};
  {
    qn::MutexLocker lock(controlMutex);
    if (!workerJoinable) {
      return;
    }
    workerJoinable = false;
    ended = wthread;
  }
  // A thread cannot join itself, so when the object is destroyed on its own ended worker the
  // thread is detached and frees its resources on exit.
  if (pthread_equal(ended, pthread_self())) {
    pthread_detach(ended);
  } else {
    pthread_join(ended, nullptr);
  }
}
