// The listener supervisor's stretches: which restarts open a stretch (with its progress lines)
// and how reports that arrive together are ordered.
#include "expander/listener_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// One call of the restart action: whether it was the first try of its stretch.
struct RestartCall {
  bool logProgress;
  bool sendJack;
};

class Recorder {
 public:
  void Add(RestartCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
  }
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return calls_.size() >= count; });
  }
  std::vector<RestartCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RestartCall> calls_;
};

// A supervisor whose first restart runs `onFirstRestart` (what the restarted listener reports at
// once), started by a first failure; the first two restart calls.
template <typename OnFirstRestart>
std::vector<RestartCall> FirstTwoRestarts(OnFirstRestart onFirstRestart) {
  Recorder recorder;
  ListenerSupervisor* self = nullptr;
  int restarts = 0;
  ListenerSupervisor supervisor({[&](bool logProgress, bool sendJack) {
                                   recorder.Add({logProgress, sendJack});
                                   if (++restarts == 1)
                                     onFirstRestart(*self);
                                 },
                                 [] {}});
  self = &supervisor;
  supervisor.Start();
  supervisor.ReportFailure("first fault");
  EXPECT_TRUE(recorder.WaitForCalls(2));
  supervisor.Stop();
  std::vector<RestartCall> calls = recorder.Calls();
  calls.resize(2, RestartCall{false, false});
  return calls;
}

// A restarted listener that handles an interrupt and then fails at once, before the supervisor
// has looked: the interrupt it handled ends the stretch, and its failure opens a new one, with
// the first try's progress lines and jack signal, not a quiet retry of the old stretch.
TEST(ListenerSupervisorTest, AFailureAfterTheRestartedListenerWorkedStartsANewStretch) {
  const std::vector<RestartCall> calls = FirstTwoRestarts([](ListenerSupervisor& supervisor) {
    supervisor.ReportWorking();
    supervisor.ReportFailure("second fault");
  });
  EXPECT_TRUE(calls[0].logProgress);
  EXPECT_TRUE(calls[1].logProgress) << "the second fault is the first try of a new stretch";
  EXPECT_TRUE(calls[1].sendJack);
}

// A restarted listener that fails without having handled anything stays in its stretch: the
// next try is a quiet one.
TEST(ListenerSupervisorTest, AFailureBeforeTheRestartedListenerWorkedIsRetriedQuietly) {
  const std::vector<RestartCall> calls = FirstTwoRestarts(
      [](ListenerSupervisor& supervisor) { supervisor.ReportFailure("failed again"); });
  EXPECT_TRUE(calls[0].logProgress);
  EXPECT_FALSE(calls[1].logProgress);
  EXPECT_FALSE(calls[1].sendJack) << "a try of the stretch already worked";
}

TEST(ListenerSupervisorTest, RestartWaitsGrowFromTenMillisecondsToOneSecond) {
  std::vector<long> waits;
  std::chrono::milliseconds wait{0};
  for (int i = 0; i < 9; ++i) {
    wait = NextRestartWait(wait);
    waits.push_back(static_cast<long>(wait.count()));
  }
  EXPECT_EQ(waits, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
}

}  // namespace
