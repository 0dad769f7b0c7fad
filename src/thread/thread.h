// Base class of objects that own a worker thread, and the exception of its failures.
#pragma once

#include <pthread.h>

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <string>

#include "exception/baseexceptions.h"
#include "thread/mutex.h"

// Handed to pthread_create: runs the worker body of the Thread that `arg` points to.
void* thread_threadStarter(void* arg);

// Thrown by Thread on start and stop failures; also the report of a failed worker.
QN_DECLARE_MSG_EXCEPTION(ThreadException);

// Owns one worker thread that calls ThreadLoop() while the object runs.
//
// Threads: ThreadStart, ThreadStop and the destructor are called by the owner's thread
// (or by a slot of onThreadError on the failed worker), one at a time. ThreadLoop runs
// on the worker. MutexLock/MutexUnlock: any thread. onThreadError is emitted on the
// worker that failed, after running has been cleared, so a slot may call ThreadStart
// to restart the object; the object must outlive the emission.
//
// A worker that ended by an exception is joined when ThreadStart replaces it or at
// destruction (detached instead when that call runs on the ended worker itself).
class Thread {
 public:
  boost::signals2::signal<void(Thread*, ThreadException)> onThreadError;

  // Stops a running worker first; a subclass whose loop uses its own members must
  // call ThreadStop in its own destructor. Owner's thread.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 protected:
  Thread();

  // Starts a worker unless one runs; throws ThreadException when creation fails.
  void ThreadStart();
  // Clears running and joins the worker it stopped; returns at once when not running.
  // Throws ThreadException when the join fails. Never from the worker's own loop.
  void ThreadStop();
  bool ThreadRunning();

  // Recursive mutex for the subclass's shared data. Any thread.
  void MutexLock();
  void MutexUnlock();

  // SCHED_FIFO at its highest priority for the current worker; false and a warning
  // line on failure, and when no worker has been started since the last stop. Owner's
  // thread, while a worker exists.
  bool MakeRealtime();

  // The worker's loop: ThreadLoop() while running. Worker thread.
  virtual void ThreadFunc();
  // One iteration; the base version sleeps 25 ms. Worker thread.
  virtual void ThreadLoop();

 private:
  friend void* thread_threadStarter(void* arg);
  void ThreadStarter();
  void ReclaimEndedWorker();

  pthread_t wthread QN_GUARDED_BY(controlMutex){};
  pthread_mutex_t mutex{};
  pthread_mutexattr_t mutexAttr{};
  std::atomic<bool> running{false};
  // True while wthread names a worker that is neither joined nor detached.
  bool workerJoinable QN_GUARDED_BY(controlMutex) = false;
  qn::Mutex controlMutex;
};
