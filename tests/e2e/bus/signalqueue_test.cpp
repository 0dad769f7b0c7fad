// Signals emitted on worker threads are sent by those threads: all arrive, in order per thread,
// also while the dispatcher thread answers calls on the same connection, without waiting for other
// traffic, and a bus that goes away mid-burst ends the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "emitterfixture.h"

namespace qn::e2e {
namespace {

class SignalQueueTest : public EmitterFixture {
 protected:
  // Every signal is a ButtonPress of the HID object, and those of each emitting thread arrive
  // complete and in the order "t<thread>-<n>" numbers them.
  void ExpectCompleteAndInOrderPerThread(int threads, int perThread) {
    std::map<int, int> next;  // thread -> next expected sequence number
    for (const ReceivedSignal& s : client->Signals()) {
      ASSERT_EQ(s.member, "ButtonPress");
      ASSERT_EQ(s.path, kHidPath);
      ASSERT_EQ(s.signature, "s");
      int thread = -1;
      int seq = -1;
      ASSERT_EQ(sscanf(s.firstString.c_str(), "t%d-%d", &thread, &seq), 2) << s.firstString;
      EXPECT_EQ(seq, next[thread]) << "thread " << thread;
      next[thread] = seq + 1;
    }
    ASSERT_EQ(next.size(), static_cast<size_t>(threads));
    for (const auto& [thread, count] : next)
      EXPECT_EQ(count, perThread) << "thread " << thread;
  }
};

TEST_F(SignalQueueTest, BurstsFromSeveralThreadsArriveCompleteAndInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  ChildProcess& emitter = StartEmitter(kThreads, kPerThread);
  SubscribeToHid();
  emitter.Signal(SIGUSR1);
  ASSERT_TRUE(client->WaitForSignals(kThreads * kPerThread, std::chrono::seconds(60)))
      << client->Signals().size() << " signals arrived";
  ExpectCompleteAndInOrderPerThread(kThreads, kPerThread);
  EXPECT_EQ(StopWith(emitter, SIGTERM), 0);
}

TEST_F(SignalQueueTest, BurstsStayInOrderPerThreadWhileTheLoopAnswersCalls) {
  // The dispatcher thread writes its replies on the connection the workers send on: both kinds
  // of output share libdbus's queue, and no worker's signals may overtake each other there.
  constexpr int kThreads = 3;
  constexpr int kPerThread = 2000;
  ChildProcess& emitter = StartEmitter(kThreads, kPerThread);
  SubscribeToHid();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::thread caller([&] {
    BusClient calls(bus->Address());
    while (!done.load()) {
      const CallResult r = calls.CallHid(
          "SetColor", [](sd_bus_message* m) { sd_bus_message_append(m, "yyy", 1, 2, 3); });
      (r.ok ? answered : failed).fetch_add(1);
    }
  });
  // Calls are on their way before the burst starts.
  while (answered.load() + failed.load() < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  emitter.Signal(SIGUSR1);
  const bool all = client->WaitForSignals(kThreads * kPerThread, std::chrono::seconds(60));
  done = true;
  caller.join();
  ASSERT_TRUE(all) << client->Signals().size() << " signals arrived";
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(answered.load(), 20);
  ExpectCompleteAndInOrderPerThread(kThreads, kPerThread);
  EXPECT_EQ(StopWith(emitter, SIGTERM), 0);
}

TEST_F(SignalQueueTest, SignalsDoNotWaitForOtherTrafficToWakeTheLoop) {
  // The loop sleeps with no traffic; the library's own poll would leave queued output for up
  // to ten seconds. Each burst must arrive well before that, without any call from the client.
  ChildProcess& emitter = StartEmitter(2, 400);
  SubscribeToHid();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    emitter.Signal(SIGUSR1);
    EXPECT_TRUE(client->WaitForSignals(round * 800u, std::chrono::seconds(8)))
        << client->Signals().size() << " signals arrived";
  }
  EXPECT_EQ(StopWith(emitter, SIGTERM), 0);
}

TEST_F(SignalQueueTest, BusGoingAwayDuringABurstEndsTheProgramWithStatusOne) {
  // When the bus dies with thousands of signals in libdbus's outgoing queue, libdbus's
  // connection is left unreachable but never freed: LeakSanitizer reports only allocations
  // made inside libdbus. Leak checking stays on for the daemon's own lost-bus path
  // (LifecycleTest); here it would report the library, not this program.
  std::map<std::string, std::string> env;
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
  else
    env["ASAN_OPTIONS"] = "detect_leaks=0";
  ChildProcess& emitter = StartEmitter(4, 20000, env);
  SubscribeToHid();
  emitter.Signal(SIGUSR1);
  ASSERT_TRUE(client->WaitForSignals(1, std::chrono::seconds(30)));
  bus->Kill();
  ASSERT_TRUE(emitter.WaitForExit(std::chrono::seconds(60))) << "the emitter hangs";
  EXPECT_EQ(emitter.ExitCode(), 1);
  EXPECT_TRUE(emitter.WaitForStderrLine("connection lost"));
}

}  // namespace
}  // namespace qn::e2e
