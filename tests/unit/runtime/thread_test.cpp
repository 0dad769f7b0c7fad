// Tests of the worker-thread base class: start, stop, failure report, restart, mutex.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "exception/baseexceptions.h"
#include "log/log.h"
#include "syslog_capture.h"
#include "thread/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls on the calling thread until the condition holds. The condition is tried before the clock
// is read, so one that already holds returns without a sleep. A timeout comes back as false, which
// lets ASSERT_TRUE fail the test instead of leaving it hanging.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts its iterations and remembers which threads ran them; throws on request.
class Worker : public Thread {
 public:
  // Stops the worker while idsMutex, ids and the overrides below still exist. Left to the base
  // destructor, the stop would come after they are gone, with the worker still using them.
  ~Worker() override { ThreadStop(); }

  using Thread::MutexLock;
  using Thread::MutexUnlock;
  using Thread::ThreadRunning;
  using Thread::ThreadStart;
  using Thread::ThreadStop;

  std::function<void()> failure;  // set before the start; thrown from the next iteration
  std::atomic<int> iterations{0};
  std::atomic<int> starts{0};  // runs of ThreadFunc, one per worker

  // Hands out a copy made under the lock, so the caller can inspect it while a worker goes on
  // inserting.
  std::set<std::thread::id> WorkerIds() {
    std::lock_guard<std::mutex> lock(idsMutex);
    return ids;
  }

 protected:
  void ThreadFunc() override {
    // Counted before the base function runs, so a worker whose very first iteration throws still
    // shows up in starts.
    ++starts;
    Thread::ThreadFunc();
  }

  void ThreadLoop() override {
    {
      std::lock_guard<std::mutex> lock(idsMutex);
      ids.insert(std::this_thread::get_id());
    }
    // Goes up before a requested failure is thrown, so the failing iteration is counted as well.
    ++iterations;
    std::function<void()> fail;
    {
      std::lock_guard<std::mutex> lock(idsMutex);
      fail = std::move(failure);
      // A moved-from std::function has an unspecified value. Emptying it explicitly makes one
      // request throw once, so the worker of a later start loops normally.
      failure = nullptr;
    }
    if (fail) {
      fail();
    }
    // Sets the pace the tests rely on: about ten iterations fit in a 20 ms wait.
    usleep(2000);
  }

 private:
  std::mutex idsMutex;
  std::set<std::thread::id> ids;  // guarded by idsMutex
};

// Records every onThreadError emission.
struct ErrorRecorder {
  std::mutex mutex;
  int count = 0;                // guarded by mutex
  Thread* source = nullptr;     // guarded by mutex
  std::string what;             // guarded by mutex
  std::string message;          // guarded by mutex
  std::thread::id emitter;      // guarded by mutex
  std::function<void()> react;  // runs inside the slot

  // The slot keeps a pointer to this recorder, so the recorder has to outlive the emissions. Set
  // react before the worker starts, since the slot reads it without the mutex.
  void Connect(Thread& t) {
    t.onThreadError.connect([this](Thread* thread, ThreadException e) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        source = thread;
        what = e.what();
        message = e.Message();
        emitter = std::this_thread::get_id();
      }
      // Called after the lock is released: react may start a new worker, whose own error would
      // need the same mutex. Count() can therefore show the error before react has finished, and a
      // test that depends on its effect must wait for that too.
      if (react) {
        react();
      }
    });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

TEST(Thread, StartTwiceCreatesOneWorker) {
  Worker w;
  w.ThreadStart();
  w.ThreadStart();
  // More than 20 iterations leave time for a second worker, had the second start made one, to add
  // itself to starts.
  ASSERT_TRUE(WaitFor([&] { return w.iterations > 20; }));
  w.ThreadStop();
  EXPECT_FALSE(w.ThreadRunning());
  EXPECT_EQ(w.starts, 1);
}

TEST(Thread, StopWhenIdleReturnsQuietly) {
  Worker w;
  EXPECT_NO_THROW(w.ThreadStop());
  w.ThreadStart();
  // Comes straight after the start, so the stop may reach a worker that has not finished a single
  // iteration.
  w.ThreadStop();
  EXPECT_NO_THROW(w.ThreadStop());
  EXPECT_FALSE(w.ThreadRunning());
}

TEST(Thread, StopAndStartAgainRunsANewWorker) {
  Worker w;
  w.ThreadStart();
  ASSERT_TRUE(WaitFor([&] { return w.iterations > 0; }));
  w.ThreadStop();
  // Read after ThreadStop has returned. A worker still looping at 2 ms an iteration would move the
  // counter during the sleep below.
  const int after_stop = w.iterations;
  usleep(20000);
  EXPECT_EQ(w.iterations, after_stop) << "the worker kept running after ThreadStop";
  w.ThreadStart();
  // A restart does not reset the counter, so progress of the new worker is measured from
  // after_stop, not from zero.
  ASSERT_TRUE(WaitFor([&] { return w.iterations > after_stop; }));
  EXPECT_TRUE(w.ThreadRunning());
  w.ThreadStop();
  EXPECT_EQ(w.starts, 2);
}

// Uses the base ThreadLoop for its pacing.
class BaseLoopWorker : public Thread {
 public:
  ~BaseLoopWorker() override { ThreadStop(); }
  using Thread::ThreadRunning;
  using Thread::ThreadStart;
  using Thread::ThreadStop;
  std::atomic<int> iterations{0};

 protected:
  void ThreadLoop() override {
    Thread::ThreadLoop();
    // Follows the base call, so the counter stands for completed sleeps.
    ++iterations;
  }
};

TEST(Thread, BaseLoopSleeps25MsAndStopsWithinAboutOneIteration) {
  BaseLoopWorker w;
  const auto start = Clock::now();
  w.ThreadStart();
  ASSERT_TRUE(WaitFor([&] { return w.iterations >= 8; }));
  const auto stop_begin = Clock::now();
  w.ThreadStop();
  const auto stop_end = Clock::now();
  // Read after the stop, so it can include one iteration that ended while ThreadStop was waiting,
  // outside the measured span. That is why one is taken off below: with done at 9, at least 8 * 25
  // = 200 ms must have passed before stop_begin.
  const int done = w.iterations;
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(stop_begin - start);
  // Each iteration sleeps at least 25 ms (lower bounds hold on any machine).
  EXPECT_GE(ran.count(), 25 * (done - 1));
  EXPECT_LT(stop_end - stop_begin, std::chrono::seconds(2));
  EXPECT_FALSE(w.ThreadRunning());
}

TEST(Thread, LoopErrorIsReportedOnceOnTheWorker) {
  Worker w;
  ErrorRecorder errors;
  errors.Connect(w);
  w.failure = [] { throw OperationFailedException("bad %d", 3); };
  w.ThreadStart();
  ASSERT_TRUE(WaitFor([&] { return errors.Count() == 1 && !w.ThreadRunning(); }));
  const auto ids = w.WorkerIds();
  // A single id shows that one worker ran the loop, and gives the emitter check below a thread to
  // compare with.
  ASSERT_EQ(ids.size(), 1u);
  {
    std::lock_guard<std::mutex> lock(errors.mutex);
    EXPECT_EQ(errors.source, &w);
    // Message() carries the loop exception's own text, with %d already filled in as 3; what() puts
    // the ThreadException name in front of it.
    EXPECT_EQ(errors.message, "OperationFailedException - bad 3");
    EXPECT_EQ(errors.what, "ThreadException - OperationFailedException - bad 3");
    EXPECT_EQ(errors.emitter, *ids.begin());
  }
  const auto stop_begin = Clock::now();
  // The worker has already ended by itself, so the stop has nothing to wait for. The sleep after
  // it leaves room for an unwanted second report.
  w.ThreadStop();
  EXPECT_LT(Clock::now() - stop_begin, std::chrono::seconds(1));
  usleep(20000);
  EXPECT_EQ(errors.Count(), 1);
  EXPECT_FALSE(w.ThreadRunning());
}

TEST(Thread, ErrorTextReachesTheSlotLiterally) {
  // Used as a format string, this text would be altered or read missing arguments, and %n would
  // even write to memory. The 300 letters make it 314 characters long, so a short fixed buffer
  // would cut it off.
  const std::string text = "100% %s %n %d " + std::string(300, 'p');
  Worker w;
  ErrorRecorder errors;
  errors.Connect(w);
  w.failure = [text] { throw std::runtime_error(text); };
  w.ThreadStart();
  ASSERT_TRUE(WaitFor([&] { return errors.Count() == 1; }));
  std::lock_guard<std::mutex> lock(errors.mutex);
  EXPECT_EQ(errors.message, text);
}

TEST(Thread, SlotOnTheFailedWorkerRestartsTheObject) {
  Worker w;
  ErrorRecorder errors;
  errors.react = [&w] {
    // Evaluated on the failed worker's own thread. ThreadRunning must already be false inside the
    // slot, or the restart is skipped and the wait for two starts times out.
    if (!w.ThreadRunning()) {
      w.ThreadStart();
    }
  };
  errors.Connect(w);
  w.failure = [] { throw OperationFailedException("once"); };
  w.ThreadStart();
  ASSERT_TRUE(WaitFor([&] { return errors.Count() == 1 && w.starts == 2; }));
  const int before = w.iterations;
  // The first worker used up the failure, so further iterations can come only from the one started
  // in the slot.
  ASSERT_TRUE(WaitFor([&] { return w.iterations > before + 3; }));
  EXPECT_TRUE(w.ThreadRunning());
  w.ThreadStop();
  EXPECT_FALSE(w.ThreadRunning());
}

TEST(Thread, OwnerRestartsAfterAnError) {
  Worker w;
  ErrorRecorder errors;
  errors.Connect(w);
  for (int round = 1; round <= 3; ++round) {
    w.failure = [] { throw OperationFailedException("again"); };
    w.ThreadStart();
    // The recorder is shared by the rounds, so its count equals the round number. No ThreadStop
    // comes in between: the next ThreadStart has to cope with a worker that ended on its own.
    ASSERT_TRUE(WaitFor([&] { return errors.Count() == round && !w.ThreadRunning(); }));
  }
  // Round three consumed the last failure, so this fourth worker keeps running until it is
  // stopped.
  w.ThreadStart();
  EXPECT_TRUE(w.ThreadRunning());
  w.ThreadStop();
  EXPECT_EQ(w.starts, 4);
}

TEST(Thread, DestroyAfterAnErrorReclaimsTheEndedWorker) {
  auto* w = new Worker;
  ErrorRecorder errors;
  errors.Connect(*w);
  w->failure = [] { throw OperationFailedException("ended"); };
  w->ThreadStart();
  ASSERT_TRUE(WaitFor([&] { return errors.Count() == 1 && !w->ThreadRunning(); }));
  delete w;  // the sanitizers report an ended worker that was never joined
}

TEST(Thread, WithoutSlotsAThrowingLoopEndsSilently) {
  Worker w;
  w.failure = [] { throw std::logic_error("nobody listens"); };
  w.ThreadStart();
  // An exception leaving the worker's thread function would terminate the whole process, so
  // getting past this wait is itself part of the check.
  ASSERT_TRUE(WaitFor([&] { return !w.ThreadRunning(); }));
  EXPECT_NO_THROW(w.ThreadStop());
}

TEST(Thread, RecursiveMutexIsFreeAfterMatchingUnlocks) {
  Worker w;
  std::atomic<bool> other_locked{false};
  w.MutexLock();
  w.MutexLock();
  w.MutexUnlock();
  // Needs a second thread, because the owner of a recursive mutex could lock it again whatever its
  // count. Two locks and one unlock leave it held once.
  std::thread other([&] {
    w.MutexLock();
    other_locked = true;
    w.MutexUnlock();
  });
  usleep(100000);
  EXPECT_FALSE(other_locked) << "one unlock of two released the mutex";
  w.MutexUnlock();
  EXPECT_TRUE(WaitFor([&] { return other_locked.load(); }));
  other.join();
}

// Destroyed while running, without stopping in its own destructor: its worker has made
// its one virtual call before the test deletes it, and then reaches the object only as a
// Thread, since the derived part is gone while ~Thread stops the worker.
class UnstoppedWorker : public Thread {
 public:
  using Thread::ThreadRunning;
  using Thread::ThreadStart;
  // Both flags are static because the worker sets ended while the object is being destroyed, and
  // the test reads it after the delete.
  static inline std::atomic<bool> entered{false};
  static inline std::atomic<bool> ended{false};

 protected:
  void ThreadFunc() override {
    Thread* base = this;
    // Naming the function through this class satisfies the access check, while the pointer's type
    // belongs to Thread, so the loop can call it on a plain Thread pointer.
    bool (Thread::*running)() = &UnstoppedWorker::ThreadRunning;
    entered = true;
    while ((base->*running)()) {
      usleep(1000);
    }
    ended = true;
  }
};

TEST(Thread, DestroyingARunningObjectEndsItsWorkerBeforeReturning) {
  auto* t = new UnstoppedWorker;
  t->ThreadStart();
  // Deleting before the worker has entered ThreadFunc could make the virtual call land on an
  // object whose derived part is gone.
  ASSERT_TRUE(WaitFor([] { return UnstoppedWorker::entered.load(); }));
  usleep(20000);
  EXPECT_FALSE(UnstoppedWorker::ended);
  delete t;
  EXPECT_TRUE(UnstoppedWorker::ended) << "the destructor returned before the worker ended";
}

class RealtimeWorker : public Thread {
 public:
  ~RealtimeWorker() override { ThreadStop(); }
  using Thread::MakeRealtime;
  using Thread::ThreadStart;
  using Thread::ThreadStop;
};

// Runs in a child process that gives up the right to real-time scheduling first.
void MakeRealtimeWithoutTheRight() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) {
    _exit(10);
  }
  // Root may use real-time scheduling despite the limit, so the root identity goes too. Changing
  // the real, effective and saved ids together leaves none to switch back to.
  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
    _exit(11);
  }
  Log log("qn-test", LOG_LOCAL0);
  std::clog.rdbuf(&log);
  SyslogCapture::Clear();
  bool result = true;
  {
    RealtimeWorker w;
    w.ThreadStart();
    result = w.MakeRealtime();
  }
  // Read after the block has destroyed the worker, so a message logged during its stop would be
  // counted as well.
  const auto records = SyslogCapture::Records();
  if (result) {
    _exit(12);
  }
  if (records.size() != 1 || records[0].priority != LOG_WARNING ||
      records[0].text != "Unsuccessful in setting thread realtime priority\n") {
    _exit(13);
  }
  _exit(0);
}

TEST(ThreadDeathTest, MakeRealtimeWithoutTheRightFailsWithAWarning) {
  // This style runs the test binary anew for the child instead of continuing in a fork of a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeRealtimeWithoutTheRight(), ::testing::ExitedWithCode(0), "");
}

// Whether this process may give a thread SCHED_FIFO (root, or a real-time limit).
bool MayUseFifo() {
  bool allowed = false;
  // Tried on a throwaway thread, so the caller keeps its own policy. The join makes the plain bool
  // readable afterwards.
  std::thread probe([&allowed] {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  });
  probe.join();
  return allowed;
}

// Runs in a child process, so that no thread of the test process becomes real-time.
// Exit codes name the failed check.
void MakeRealtimeWithoutAWorker() {
  Log log("qn-test", LOG_LOCAL0);
  std::clog.rdbuf(&log);
  RealtimeWorker never_started;
  SyslogCapture::Clear();
  if (never_started.MakeRealtime()) {
    _exit(20);
  }
  RealtimeWorker stopped;
  stopped.ThreadStart();
  // Success with a live worker proves that the right is there, so the refusal after ThreadStop is
  // due to the missing worker.
  if (!stopped.MakeRealtime()) {
    _exit(21);
  }
  stopped.ThreadStop();
  // A new thread most likely gets the joined worker's descriptor: the stopped object's
  // handle then names it.
  std::atomic<bool> release{false};
  std::thread bystander([&release] {
    while (!release) {
      usleep(1000);
    }
  });
  const bool made = stopped.MakeRealtime();
  // Starts at a value that is no policy, so a failed query cannot pass for SCHED_OTHER. The query
  // comes before release because the thread must still be alive.
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(bystander.native_handle(), &policy, &param);
  release = true;
  bystander.join();
  if (made) {
    _exit(22);
  }
  if (policy != SCHED_OTHER) {
    _exit(23);
  }
  const auto records = SyslogCapture::Records();
  // The calls before the start and after the stop warn once each and the successful one adds
  // nothing: 1 + 0 + 1 = 2.
  if (records.size() != 2) {
    _exit(24);
  }
  for (const SyslogRecord& record : records) {
    if (record.priority != LOG_WARNING ||
        record.text != "Unsuccessful in setting thread realtime priority\n") {
      _exit(25);
    }
  }
  _exit(0);
}

TEST(ThreadDeathTest, MakeRealtimeWithoutAWorkerTouchesNoThreadAndWarns) {
  // Without the right, the child's call on the live worker would fail and exit with 21, so the
  // test is skipped instead.
  if (!MayUseFifo()) {
    GTEST_SKIP() << "this process may not use SCHED_FIFO";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeRealtimeWithoutAWorker(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
