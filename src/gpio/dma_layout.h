// Timing validation, memory sizes and slot positions of a DMA PWM channel.
//
// Threads: pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>

#include "dma_config.h"

namespace wpp {

constexpr uint32_t kVcPageSize = 4096;

// Word offsets and sizes of one channel's VideoCore block.
struct DmaLayout {
  int num_samples = 0;  // steps per cycle
  int num_cbs = 0;      // control blocks in the ring
  int num_pages = 0;    // pages of VideoCore memory
  uint32_t size = 0;    // bytes of VideoCore memory
  int turnon_word = 0;  // first set mask
  int cb_word = 0;      // first control block
};

// nullptr when the timing is usable, else the message that rejects it.
const char* ValidateTiming(int cycle_time_us, int step_time_us);

// For a validated timing.
DmaLayout ComputeLayout(int cycle_time_us, int step_time_us);

std::array<int, maxServoCount> ComputeSlotStarts(int num_samples);

// Width in steps of a percentage of the cycle (a NaN gives 0).
int WidthFromPercentage(int num_samples, float pct);

// Width in steps of an on-time.
int WidthFromActiveTime(int step_time_us, int time_us);

}  // namespace wpp
