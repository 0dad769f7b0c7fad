// Atomics as the 32-bit ARM cores have them: Debian armel's ARMv5TE code has no exclusive
// loads and stores, so its word atomics go through the kernel's helpers (the compiler can only
// say "sometimes lock-free") and its 64-bit atomics through libatomic.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::atomic<int> g_flag{0};

void SetFlag(int) {
  g_flag.store(1);
}

// The daemon's stop flag is an std::atomic<int> set by its SIGTERM handler: that is sound only
// while the type is lock-free on the core it runs on (a lock taken in a handler can deadlock).
TEST(Atomics, TheStopFlagsTypeIsLockFreeAndSetFromASignalHandler) {
  EXPECT_TRUE(g_flag.is_lock_free());
  EXPECT_NE(ATOMIC_INT_LOCK_FREE, 0);
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = SetFlag;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  g_flag.store(0);
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_EQ(g_flag.load(), 1);
  sigaction(SIGUSR1, &old, nullptr);
}

// A 64-bit count is two words on 32-bit ARM (armel: libatomic, through the kernel's 64-bit
// compare-and-swap): increments from several threads all count, also across the carry into
// the upper word. (Without libatomic this does not link on armel.)
TEST(Atomics, SixtyFourBitIncrementsFromSeveralThreadsAllCountAcrossTheUpperWord) {
  constexpr uint64_t kStart = 0xFFFFFFF0u;
  std::atomic<uint64_t> counter{kStart};
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; ++t)
    adders.emplace_back([&] {
      for (int i = 0; i < 20000; ++i)
        counter.fetch_add(1);
    });
  for (std::thread& t : adders)
    t.join();
  EXPECT_EQ(counter.load(), uint64_t{0x100013870});  // 0xFFFFFFF0 + 4 * 20000
}

}  // namespace
