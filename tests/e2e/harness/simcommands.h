// The simulator's control commands as the tests send them: each function gives one command line
// of its text protocol (tests/hwsim/README.md), so no test spells the words itself.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace qn::e2e {

// Several commands as one QN_HWSIM_INIT value (run in order before the program's main); empty
// entries are left out.
std::string InitCommands(const std::vector<std::string>& commands);

// The level the circuit applies to a GPIO line; several levels are edges back to back.
std::string GpioSet(unsigned line, std::initializer_list<int> levels);
std::string GpioSet(unsigned line, const std::vector<int>& levels);
std::string GpioSet(unsigned line, int level);
// A line's value as the chip reads it.
std::string GpioGet(unsigned line);

// Presses (down) or releases an expander pin; several edges of pins, in order, in one command.
struct McpEdge {
  unsigned pin;
  bool down;
};
std::string McpPress(unsigned pin, bool down);
std::string McpPress(std::initializer_list<McpEdge> edges);
// The expander's output latch, output levels and directions.
std::string McpOutput();
// The expander's interrupt outputs.
std::string McpInt();

// The waveform the DMA model measures for a GPIO on a channel.
std::string DmaWave(int channel, unsigned gpio);
// The level a line's output latch is at.
std::string DmaLevel(unsigned gpio);

}  // namespace qn::e2e
