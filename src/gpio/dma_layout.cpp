// Timing validation, memory sizes and slot positions of a DMA PWM channel.
#include "dma_layout.h"

#include <cmath>

#include "dma_regs_dma.h"

namespace wpp {

namespace {
// Turns a cycle time and a step time into the sizes, offsets and slot positions a channel is built
// from. ValidateTiming has to pass first: its limits cap a cycle at 500000 steps, which keeps the
// byte count in ComputeLayout within an int.
constexpr int kMinStepUs = 2;
constexpr int kMaxStepUs = 1000;
constexpr int kMinCycleUs = 1000;
constexpr int kMaxCycleUs = 1000000;
constexpr int kMinSteps = 100;
constexpr int kWordsPerCb = sizeof(dma_cb_t) / sizeof(uint32_t);
}  // namespace

const char* ValidateTiming(int cycle_time_us, int step_time_us) {
  // Checked first, since the modulo and division below need a nonzero step.
  if (step_time_us < kMinStepUs || step_time_us > kMaxStepUs)
    return "Invalid step-size specified";
  if (cycle_time_us < kMinCycleUs || cycle_time_us > kMaxCycleUs)
    return "Invalid cycle-time specified";
  if (cycle_time_us % step_time_us != 0)
    return "cycle-time is not a multiple of step-size";
  if (cycle_time_us / step_time_us < kMinSteps)
    return "cycle-time must be at least 100 * step-size";
  return nullptr;
}

DmaLayout ComputeLayout(int cycle_time_us, int step_time_us) {
  DmaLayout l;
  l.num_samples = cycle_time_us / step_time_us;
  // 20000 us in 10 us steps gives 2000 samples and 4012 control blocks.
  l.num_cbs = 2 * l.num_samples + maxServoCount;
  const int bytes = l.num_cbs * static_cast<int>(sizeof(dma_cb_t)) +
                    l.num_samples * static_cast<int>(sizeof(uint32_t)) +
                    maxServoCount * static_cast<int>(sizeof(uint32_t));
  l.num_pages = (bytes + static_cast<int>(kVcPageSize) - 1) / static_cast<int>(kVcPageSize);
  l.size = static_cast<uint32_t>(l.num_pages) * kVcPageSize;
  l.turnon_word = l.num_samples;
  // At least 7 words past the set masks, on a control-block boundary.
  l.cb_word = (l.num_samples + 19) / kWordsPerCb * kWordsPerCb;
  return l;
}

std::array<int, maxServoCount> ComputeSlotStarts(int num_samples) {
  std::array<int, maxServoCount> starts{};
  // With 2000 samples the slots start 166 steps apart, the last at 1826; each start stays below
  // num_samples, as set_servo's single wrap requires.
  for (int k = 0; k < maxServoCount; ++k)
    starts[k] = k * (num_samples / maxServoCount);
  return starts;
}

int WidthFromPercentage(int num_samples, float pct) {
  // NaN passes SetByPercentage's range comparisons, and converting it to int is undefined.
  if (std::isnan(pct))
    return 0;
  return static_cast<int>(static_cast<float>(num_samples) * pct / 100.0f);
}

int WidthFromActiveTime(int step_time_us, int time_us) {
  // Rounds down: 1505 us in 10 us steps is 150.
  return time_us / step_time_us;
}

}  // namespace wpp
