// Registers the DMA controller model with the simulator's control protocol and exit report.
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"
#include "dma/board_memory_view.h"
#include "dma/dma_commands.h"
#include "dma/dma_model.h"

namespace qnhwsim::dma {
namespace {

// Claims no paths: the program reaches the DMA registers through /dev/mem,
// which the board model serves. Stateless beyond the memory it reads.
class DmaDevice final : public Device {
 public:
  std::optional<std::string> Command(const std::vector<std::string>& words) override {
    return RunDmaCommand(model_, words);
  }

  std::vector<std::string> Report() override { return DmaReportLines(model_); }

 private:
  BoardMemoryView memory_;
  DmaModel model_{memory_};
};

Registration<DmaDevice> registration;

}  // namespace
}  // namespace qnhwsim::dma
