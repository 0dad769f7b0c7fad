// Registers the DMA controller model with the simulator's control protocol and exit report.
#include <optional>
#include <string>
#include <vector>

#include "board/mem_device.h"
#include "core/device.h"
#include "dma/board_memory_view.h"
#include "dma/dma_commands.h"
#include "dma/dma_model.h"

namespace qnhwsim::dma {
namespace {

OutputFollower* g_follower = nullptr;  // set once, by the device's constructor

// Every fifth run of the board model's follower thread (5 ms): reading a whole ring each
// millisecond would cost the process a tenth of a core.
void FollowOutputs() {
  static int runs = 0;  // the follower thread's only
  if (++runs % 5 == 0)
    g_follower->Advance(OutputFollower::Clock::now());
}

// Claims no paths: the program reaches the DMA registers through /dev/mem,
// which the board model serves. The waveform model is stateless beyond the
// memory it reads; the output follower runs on the board model's follower
// thread from the first open of /dev/mem.
class DmaDevice final : public Device {
 public:
  DmaDevice() {
    g_follower = &follower_;
    board::AddFollowerTask(FollowOutputs);
  }

  const char* const* PathPatterns() const override {
    static const char* const kNone[] = {nullptr};
    return kNone;
  }

  std::optional<std::string> Command(const std::vector<std::string>& words) override {
    if (std::optional<std::string> reply = RunLevelCommand(follower_, words))
      return reply;
    return RunDmaCommand(model_, words);
  }

  std::vector<std::string> CommandNames() const override {
    return {"dma-status", "dma-wave", "dma-level"};
  }

  std::vector<std::string> Report() override {
    std::vector<std::string> lines = DmaReportLines(model_);
    for (std::string& line : LevelReportLines(follower_))
      lines.push_back(std::move(line));
    return lines;
  }

 private:
  BoardMemoryView memory_;
  DmaModel model_{memory_};
  OutputFollower follower_{memory_};
};

Registration<DmaDevice> registration;

}  // namespace
}  // namespace qnhwsim::dma
