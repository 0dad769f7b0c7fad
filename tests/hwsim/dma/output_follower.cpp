// Running active rings along real time into a model of the GPIO output latch.
#include "dma/output_follower.h"

#include <algorithm>
#include <vector>

#include "dma/channel_status.h"
#include "dma/control_block_ring.h"
#include "dma/model_error.h"
#include "dma/step_timing.h"

namespace qnhwsim::dma {
namespace {

// One set or clear write of a pass, with the step whose paced write it precedes.
struct TimedWrite {
  size_t step;
  bool set;
  uint32_t mask;
};

// The ring's writes in the order one pass executes them from step 0. Writes after the last paced
// write run at the start of the next pass, before that pass's own first writes.
std::vector<TimedWrite> PassWrites(const Ring& ring) {
  std::vector<TimedWrite> trailing;
  std::vector<TimedWrite> writes;
  size_t step = 0;
  for (const RingOp& op : ring.ops) {
    if (op.kind == RingOp::Kind::kSteps) {
      step += op.value;
      continue;
    }
    const TimedWrite write{step, op.kind == RingOp::Kind::kSet, op.value};
    if (step >= ring.steps)
      trailing.push_back({0, write.set, write.mask});
    else
      writes.push_back(write);
  }
  trailing.insert(trailing.end(), writes.begin(), writes.end());
  return trailing;
}

void ApplyWrites(const std::vector<TimedWrite>& writes, size_t first, size_t end, uint32_t& latch,
                 uint32_t& written) {
  auto it = std::lower_bound(writes.begin(), writes.end(), first,
                             [](const TimedWrite& w, size_t step) { return w.step < step; });
  for (; it != writes.end() && it->step < end; ++it) {
    latch = it->set ? latch | it->mask : latch & ~it->mask;
    written |= it->mask;
  }
}

uint32_t TakeWord(const MemoryView& memory, uint32_t offset) {
  volatile uint8_t* bytes = memory.Bytes(uint64_t{memory.Board().periphPhysBase} + offset, 4);
  if (bytes == nullptr)
    return 0;
  return __atomic_exchange_n(reinterpret_cast<volatile uint32_t*>(bytes), 0u, __ATOMIC_RELAXED);
}

}  // namespace

void OutputFollower::Advance(Clock::time_point now) {
  qn::MutexLocker lock(mutex_);
  ApplyCpuWrites();
  for (int channel = 0; channel < kDmaChannelCount; ++channel)
    AdvanceChannel(channel, now);
}

OutputLevel OutputFollower::Level(unsigned gpio) const {
  OutputLevel out;
  if (gpio >= kGpioLines)
    return out;
  const uint32_t word = (gpio / kGpioFselLinesPerWord) * sizeof(uint32_t);
  const unsigned shift = (gpio % kGpioFselLinesPerWord) * kGpioFselBits;
  if (std::optional<uint32_t> fsel = memory_.PeripheralWord(kGpioBlockOffset + kGpioFsel0 + word))
    out.fsel = (*fsel >> shift) & kGpioFselMask;
  if (gpio >= kGpioBank0Lines)
    return out;
  qn::MutexLocker lock(mutex_);
  out.level = ((latch_ >> gpio) & 1) != 0;
  out.written = ((written_ >> gpio) & 1) != 0;
  return out;
}

void OutputFollower::ApplyCpuWrites() {
  Write(true, TakeWord(memory_, kGpioBlockOffset + kGpioSet0));
  Write(false, TakeWord(memory_, kGpioBlockOffset + kGpioClr0));
}

void OutputFollower::Write(bool set, uint32_t mask) {
  latch_ = set ? latch_ | mask : latch_ & ~mask;
  written_ |= mask;
}

void OutputFollower::AdvanceChannel(int channel, Clock::time_point now) {
  Run& run = runs_[static_cast<size_t>(channel)];
  Ring ring;
  double stepUs = 0;
  try {
    const ChannelStatus status = ReadChannelStatus(memory_, channel);
    if (!status.Active()) {
      run.running = false;
      return;
    }
    if (!run.running || run.conblk != status.conblk)
      run = Run{true, status.conblk, now, 0};
    ring = ReadRing(memory_, status.conblk);
    stepUs = StepTimeUs(memory_, ring.pacing);
  } catch (const ModelError&) {
    // A ring caught halfway through an update, or pacing not yet set up: try again next time.
    return;
  }
  if (ring.steps == 0 || !(stepUs > 0))
    return;
  const double elapsedUs = std::chrono::duration<double, std::micro>(now - run.start).count();
  // The step in progress has made its writes already.
  const uint64_t target = static_cast<uint64_t>(std::max(0.0, elapsedUs) / stepUs) + 1;
  if (target <= run.done)
    return;
  const uint64_t steps = ring.steps;
  const uint64_t from = target - run.done > steps ? target - steps : run.done;
  run.done = target;

  const std::vector<TimedWrite> writes = PassWrites(ring);
  const size_t first = static_cast<size_t>(from % steps);
  const size_t count = static_cast<size_t>(target - from);
  ApplyWrites(writes, first, std::min<size_t>(ring.steps, first + count), latch_, written_);
  if (first + count > ring.steps)
    ApplyWrites(writes, 0, first + count - ring.steps, latch_, written_);
}

}  // namespace qnhwsim::dma
