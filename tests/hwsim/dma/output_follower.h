// The output levels the DMA controller and the CPU leave on GPIO bank 0, followed in real time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "dma/dma_registers.h"
#include "dma/gpio_registers.h"
#include "dma/memory_view.h"
#include "thread/mutex.h"

namespace qnhwsim::dma {

struct OutputLevel {
  bool level = false;    // the line's output latch
  bool written = false;  // some set or clear write has named the line
  uint32_t fsel = 0;     // the line's function-select field in the GPIO block
};

// A model of the GPIO output latch of lines 0 to 31. Each Advance runs every active channel's
// ring from where it stopped to where real time puts it (one step per paced FIFO word, counted
// from the first Advance that saw the channel running), applying its set and clear writes with
// the mask words as they stand at that Advance; it also takes the CPU's own stores to GPSET0 and
// GPCLR0 out of memory (they read back as 0) and applies them. So a pin whose bit leaves every
// mask while it is high stays high, as on a board whose controller stops writing a pin inside its
// pulse. Any thread; calls are serialised.
class OutputFollower {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OutputFollower(const MemoryView& memory) : memory_(memory) {}
  OutputFollower(const OutputFollower&) = delete;
  OutputFollower& operator=(const OutputFollower&) = delete;

  void Advance(Clock::time_point now) QN_EXCLUDES(mutex_);
  // The latch as the last Advance left it. Lines 32 to 53 have no latch here: never written,
  // level 0.
  OutputLevel Level(unsigned gpio) const QN_EXCLUDES(mutex_);

 private:
  struct Run {
    bool running = false;
    uint32_t conblk = 0;
    Clock::time_point start;
    uint64_t done = 0;  // steps begun since start
  };

  void ApplyCpuWrites() QN_REQUIRES(mutex_);
  void AdvanceChannel(int channel, Clock::time_point now) QN_REQUIRES(mutex_);
  void Write(bool set, uint32_t mask) QN_REQUIRES(mutex_);

  const MemoryView& memory_;
  mutable qn::Mutex mutex_;
  uint32_t latch_ QN_GUARDED_BY(mutex_) = 0;
  uint32_t written_ QN_GUARDED_BY(mutex_) = 0;
  std::array<Run, kDmaChannelCount> runs_ QN_GUARDED_BY(mutex_);
};

}  // namespace qnhwsim::dma
