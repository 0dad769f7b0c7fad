// Signals emitted on worker threads are sent by the dispatcher thread: all arrive, in order per
// thread, without waiting for other traffic, and a bus that goes away mid-burst ends the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>

#include "emitterfixture.h"

namespace qn::e2e {
namespace {

class SignalQueueTest : public EmitterFixture {};

TEST_F(SignalQueueTest, BurstsFromSeveralThreadsArriveCompleteAndInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  ChildProcess& emitter = StartEmitter(kThreads, kPerThread);
  SubscribeToHid();
  emitter.Signal(SIGUSR1);
  ASSERT_TRUE(client->WaitForSignals(kThreads * kPerThread, std::chrono::seconds(60)))
      << client->Signals().size() << " signals arrived";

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
  ASSERT_EQ(next.size(), static_cast<size_t>(kThreads));
  for (const auto& [thread, count] : next)
    EXPECT_EQ(count, kPerThread) << "thread " << thread;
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
