// The dma-* control commands and the exit report of the DMA model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dma/dma_model.h"
#include "dma/output_follower.h"

namespace qnhwsim::dma {

// Runs one command (words[0] is its name) and returns the reply line, or
// std::nullopt when the command is not a dma-* one. Any thread.
std::optional<std::string> RunDmaCommand(const DmaModel& model,
                                         const std::vector<std::string>& words);

// One line per channel whose registers are not both zero. Any thread.
std::vector<std::string> DmaReportLines(const DmaModel& model);

// dma-level GPIO: brings the follower up to now and replies with the line's output latch;
// std::nullopt for other commands. Any thread.
std::optional<std::string> RunLevelCommand(OutputFollower& follower,
                                           const std::vector<std::string>& words);

// Brings the follower up to now; one "dma-level" line per line some write has named, in GPIO
// order. Any thread.
std::vector<std::string> LevelReportLines(OutputFollower& follower);

// Microseconds as an integer when whole, else with up to three decimals. Pure.
std::string FormatUs(double us);

}  // namespace qnhwsim::dma
