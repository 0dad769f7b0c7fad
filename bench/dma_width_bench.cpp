// CPU cost of PWM width changes, per word operation, beside one plain store to the same mapping.
//
// On a Raspberry Pi (root) it measures the real uncached VideoCore memory. Elsewhere
// it starts itself again under the hardware simulator, whose /dev/mem is an
// ordinary cached memory file: those figures show the instruction cost only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boards/gpio_board.h"
#include "dma.h"
#include "dma_layout.h"

namespace {

constexpr int kGpio = 4;
bool underSimulator = false;

struct Engine {
  std::shared_ptr<wpp::DmaChannel> channel;
  std::shared_ptr<wpp::PwmPin> pin;
  volatile uint32_t* spareWord = nullptr;  // unused word between the set masks and the ring
};

Engine& TheEngine() {
  static Engine* engine = [] {
    auto* e = new Engine;
    wpp::DmaChannelConfig config;
    config.chNum =
        qn::boards::gpio_board::DmaChannel(wpp::DmaHardware::GetInstance().host_is_model_pi4);
    config.cycleTimeUs = 10240;
    config.stepTimeUs = 5;
    e->channel = wpp::DmaChannel::CreateInstance(config);
    wpp::DmaPwmPinConfig pinConfig;
    pinConfig.gpioPinNum = kGpio;
    e->pin = e->channel->CreatePin(pinConfig);
    const wpp::DmaLayout layout = wpp::ComputeLayout(config.cycleTimeUs, config.stepTimeUs);
    e->spareWord = e->channel->turnoff_mask + layout.turnon_word + wpp::maxServoCount;
    return e;
  }();
  return *engine;
}

void PerWord(benchmark::State& state, double wordsPerIteration) {
  state.counters["word_ops"] = benchmark::Counter(wordsPerIteration);
  state.counters["time_per_word_op"] =
      benchmark::Counter(wordsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

// One 32-bit store to the uncached block: the unit the width changes are made of.
void BM_PlainStore(benchmark::State& state) {
  volatile uint32_t* word = TheEngine().spareWord;
  uint32_t v = 0;
  for (auto _ : state)
    *word = ++v;
  PerWord(state, 1);
}
BENCHMARK(BM_PlainStore);

// A width change by `delta` steps (alternately up and down): delta read-modify-writes
// of clear masks plus the store of the set mask.
void BM_WidthChange(benchmark::State& state) {
  wpp::PwmPin& pin = *TheEngine().pin;
  const int delta = static_cast<int>(state.range(0));
  pin.SetByWidth(0);
  bool up = true;
  for (auto _ : state) {
    pin.SetByWidth(up ? delta : 0);
    up = !up;
  }
  PerWord(state, delta + 1);
}
BENCHMARK(BM_WidthChange)->Arg(1)->Arg(16)->Arg(170)->Arg(1024)->Arg(2048);

// One whole pulse: from dark to full and back, one step of width at a time.
void BM_PulseCycle(benchmark::State& state) {
  wpp::PwmPin& pin = *TheEngine().pin;
  const int steps = TheEngine().channel->num_samples;
  pin.SetByWidth(0);
  for (auto _ : state) {
    for (int w = 1; w <= steps; ++w)
      pin.SetByWidth(w);
    for (int w = steps - 1; w >= 0; --w)
      pin.SetByWidth(w);
  }
  PerWord(state, 2.0 * steps * 2);  // each call: one mask word and the set-mask store
}
BENCHMARK(BM_PulseCycle);

// Without hardware, run again under the simulator with a Pi 3 board.
void RestartUnderSimulatorIfNeeded(char** argv) {
#ifdef QN_BENCH_SHIM
  if (getenv("QN_HWSIM_BOARD") != nullptr) {
    underSimulator = true;
    return;
  }
  if (access("/dev/vcio", F_OK) == 0)
    return;
  std::string preload = QN_BENCH_SHIM;
  const std::string runtime = QN_BENCH_SANITIZER_RUNTIME;
  if (!runtime.empty())
    preload = runtime + ":" + preload;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("QN_HWSIM_BOARD", "pi3", 1);
  execv("/proc/self/exe", argv);
  perror("execv");
  exit(1);
#else
  (void)argv;
  (void)underSimulator;
  if (access("/dev/vcio", F_OK) == 0)
    return;
#endif
}

// The console table, then each benchmark's cost per word operation as a multiple of a plain store.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("time_per_word_op");
      if (it == run.counters.end())
        continue;
      perWord_.emplace_back(run.benchmark_name(), it->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (perWord_.empty() || perWord_.front().second <= 0)
      return;
    const double store = perWord_.front().second;
    printf("\nCost per word operation relative to %s (%.3g ns):\n", perWord_.front().first.c_str(),
           store * 1e9);
    for (const auto& [name, seconds] : perWord_)
      printf("  %-24s %8.3g ns  x %.1f\n", name.c_str(), seconds * 1e9, seconds / store);
  }

 private:
  std::vector<std::pair<std::string, double>> perWord_;
};

}  // namespace

int main(int argc, char** argv) {
  RestartUnderSimulatorIfNeeded(argv);
  benchmark::Initialize(&argc, argv);
  printf("%s\n", underSimulator
                     ? "Memory: the hardware simulator's /dev/mem (a cached memory file, not "
                       "uncached VideoCore memory): figures show the CPU work only."
                     : "Memory: VideoCore memory through the uncached /dev/mem mapping.");
  TheEngine();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  TheEngine().channel->DeactivateChannel();
  return 0;
}
