// Sampling a channel's waveform while another thread changes pulse widths word by word.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dma/dma_model.h"
#include "dma/model_error.h"
#include "dma_engine_ring.h"

namespace qnhwsim::dma::testing {
namespace {

TEST(DmaLiveUpdateTest, EverySampleLiesBetweenTheOldAndTheNewWidth) {
  constexpr int kNarrow = 100;
  constexpr int kWide = 1500;
  constexpr int kSamples = 60;
  FakeMemory memory;
  EngineRing ring(memory, EngineRingConfig{});
  ring.StartPacing(5);
  ring.StartChannel(14);
  ring.AddPin(11, 4);  // slot 11: the wide pulse wraps past the last step
  ring.SetWidth(11, kNarrow);
  const DmaModel model(memory);

  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread writer([&] {
    while (!stop.load()) {
      ring.SetWidth(11, kWide);
      ring.SetWidth(11, kNarrow);
      changes.fetch_add(1);
    }
  });
  int samples = 0;
  int errors = 0;
  size_t lowest = kWide;
  size_t highest = kNarrow;
  for (; samples < kSamples || changes.load() < 2; ++samples) {
    try {
      const ChannelWave wave = model.Wave(14);
      const size_t on = wave.wave.lines[4].high;
      lowest = std::min(lowest, on);
      highest = std::max(highest, on);
      EXPECT_EQ(wave.wave.steps, 2048u);
      EXPECT_LE(wave.wave.lines[4].pulses, 1u);
    } catch (const ModelError& error) {
      ADD_FAILURE() << error.what();
      ++errors;
    }
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(errors, 0);
  EXPECT_GE(lowest, static_cast<size_t>(kNarrow));
  EXPECT_LE(highest, static_cast<size_t>(kWide));

  // Once the writer is done the model sees the last width exactly.
  ring.SetWidth(11, 700);
  const ChannelWave settled = model.Wave(14);
  EXPECT_EQ(settled.wave.lines[4].high, 700u);
  EXPECT_EQ(settled.wave.lines[4].firstRise, 1870);
}

}  // namespace
}  // namespace qnhwsim::dma::testing
