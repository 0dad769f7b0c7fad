// The dispatcher without a bus: stop requests at any moment, and the task queue's order and thread.
#include "bus/hiddispatcher.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace qn::bus {
namespace {

// Exercises the dispatcher's loop without a bus connection. leave() asks the loop to stop and may
// come before enter(), from a signal handler or from a posted task; enter() then returns on the
// thread that runs it. Post() hands work from other threads to the loop thread, and RunPending()
// runs what was queued after the loop ended. Tests with a loop thread join it before they read its
// plain results.
TEST(HidDispatcher, StopRequestedBeforeEnterMakesEnterReturn) {
  HidDispatcher dispatcher;
  ASSERT_TRUE(dispatcher.Ready());
  dispatcher.leave();
  dispatcher.leave();
  dispatcher.enter();  // returns at once instead of running for ever
  EXPECT_TRUE(dispatcher.StopRequested());
  EXPECT_FALSE(dispatcher.ConnectionLost());
}

TEST(HidDispatcher, TheProcessDispatcherIsOneObjectReadyForSignals) {
  // This object is shared by the whole process, so the last expectation holds only while nothing
  // has called leave() on it.
  HidDispatcher& dispatcher = HidDispatcher::ForProcess();
  EXPECT_EQ(&dispatcher, &HidDispatcher::ForProcess());
  EXPECT_TRUE(dispatcher.Ready()) << dispatcher.SetupError();
  EXPECT_FALSE(dispatcher.StopRequested());
}

// A signal handler can interrupt code between a failed call and its reading of errno, so leave()
// must put the value back. Two different values rule out a constant result.
TEST(HidDispatcher, LeavePreservesErrno) {
  HidDispatcher dispatcher;
  errno = EIO;
  dispatcher.leave();
  EXPECT_EQ(errno, EIO);
  errno = ENOENT;
  dispatcher.leave();
  EXPECT_EQ(errno, ENOENT);
}

// A signal handler receives only the signal number, so the dispatcher reaches it through this
// global, set before the handler is installed.
HidDispatcher* signalTarget = nullptr;
void LeaveFromHandler(int) {
  signalTarget->leave();
}

TEST(HidDispatcher, SignalHandlerStopsARunningLoopEvenWhenRepeated) {
  HidDispatcher dispatcher;
  signalTarget = &dispatcher;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = LeaveFromHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
  std::thread loop([&] {
    // Runs only once the loop is processing tasks, so waiting for it makes the signals hit a
    // running loop.
    dispatcher.Post([&] { entered.store(true); });
    dispatcher.enter();
    returned.store(true);
  });
  while (!entered.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // pthread_kill aims at the loop thread itself. Pending signals of the same number may merge, so
  // the handler runs between one and three times.
  for (int i = 0; i < 3; ++i)
    pthread_kill(loop.native_handle(), SIGUSR2);
  loop.join();
  EXPECT_TRUE(returned.load());
  sigaction(SIGUSR2, &previous, nullptr);
}

TEST(HidDispatcher, PostedTasksRunOnTheLoopThreadInOrderPerPoster) {
  constexpr int kPosters = 4;
  constexpr int kTasks = 500;
  HidDispatcher dispatcher;
  std::thread::id loopThread;
  std::vector<std::vector<int>> seen(kPosters);  // written by the loop thread only
  bool wrongThread = false;

  std::thread loop([&] {
    loopThread = std::this_thread::get_id();
    dispatcher.enter();
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int n = 0; n < kTasks; ++n) {
        dispatcher.Post([&, p, n] {
          if (std::this_thread::get_id() != loopThread)
            wrongThread = true;
          seen[p].push_back(n);
        });
      }
    });
  }
  for (auto& poster : posters)
    poster.join();
  // Posted after the posters are joined, so it queues behind their 4 * 500 = 2000 tasks and does
  // not stop the loop ahead of them.
  dispatcher.Post([&] { dispatcher.leave(); });
  loop.join();

  EXPECT_FALSE(wrongThread);
  for (int p = 0; p < kPosters; ++p) {
    // The size is asserted first, since the loop below indexes up to kTasks - 1.
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kTasks)) << "poster " << p;
    for (int n = 0; n < kTasks; ++n)
      ASSERT_EQ(seen[p][n], n) << "poster " << p;
  }
}

TEST(HidDispatcher, RunPendingRunsWhatIsQueuedAfterTheLoopEnded) {
  HidDispatcher dispatcher;
  dispatcher.leave();
  dispatcher.enter();
  int runs = 0;
  dispatcher.Post([&] { ++runs; });
  dispatcher.Post([&] { ++runs; });
  dispatcher.RunPending();
  EXPECT_EQ(runs, 2);
  // The second call finds an empty queue: a task runs once, and the count stays at 2.
  dispatcher.RunPending();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace qn::bus
