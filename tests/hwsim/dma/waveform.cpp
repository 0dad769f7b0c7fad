// Measuring line waveforms over a pass of a control-block ring.
#include "dma/waveform.h"

namespace qnhwsim::dma {
namespace {

uint32_t ApplyPass(const Ring& ring, uint32_t level) {
  for (const RingOp& op : ring.ops) {
    if (op.kind == RingOp::Kind::kSet) {
      level |= op.value;
    } else if (op.kind == RingOp::Kind::kClear) {
      level &= ~op.value;
    }
  }
  return level;
}

uint32_t DrivenLines(const Ring& ring) {
  uint32_t driven = 0;
  for (const RingOp& op : ring.ops) {
    if (op.kind != RingOp::Kind::kSteps) {
      driven |= op.value;
    }
  }
  return driven;
}

void RecordEdges(Waveform& wave, uint32_t before, uint32_t after, size_t step) {
  const uint32_t changed = (before ^ after) & wave.driven;
  if (changed == 0) {
    return;
  }
  for (unsigned gpio = 0; gpio < kGpioBank0Lines; ++gpio) {
    if (((changed >> gpio) & 1) == 0) {
      continue;
    }
    LineWave& line = wave.lines[gpio];
    const long at = static_cast<long>(step);
    if (((after >> gpio) & 1) != 0) {
      ++line.pulses;
      if (line.firstRise < 0 || at < line.firstRise) {
        line.firstRise = at;
      }
    } else if (line.firstFall < 0 || at < line.firstFall) {
      line.firstFall = at;
    }
  }
}

}  // namespace

Waveform AnalyseRing(const Ring& ring) {
  Waveform wave;
  wave.steps = ring.steps;
  wave.driven = DrivenLines(ring);
  if (ring.steps == 0) {
    return wave;
  }
  // Every line the ring drives ends the first pass at the level its last write
  // gave it, so the second pass is the steady state whatever the start.
  uint32_t level = ApplyPass(ring, 0);
  uint32_t previous = 0;
  uint32_t firstStep = 0;
  size_t step = 0;
  for (const RingOp& op : ring.ops) {
    if (op.kind == RingOp::Kind::kSet) {
      level |= op.value;
      continue;
    }
    if (op.kind == RingOp::Kind::kClear) {
      level &= ~op.value;
      continue;
    }
    if (step == 0) {
      firstStep = level;
    } else {
      RecordEdges(wave, previous, level, step);
    }
    for (unsigned gpio = 0; gpio < kGpioBank0Lines; ++gpio) {
      if (((wave.driven & level) >> gpio & 1) != 0) {
        wave.lines[gpio].high += op.value;
      }
    }
    previous = level;
    step += op.value;
  }
  // The edge into step 0 comes from the last step of the same cycle.
  RecordEdges(wave, previous, firstStep, 0);
  return wave;
}

}  // namespace qnhwsim::dma
