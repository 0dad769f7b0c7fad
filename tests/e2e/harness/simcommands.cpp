// The simulator's control commands as the tests send them.
#include "simcommands.h"

namespace qn::e2e {

// Builds the simulator's command lines as plain strings; nothing here sends them or checks a
// number's range. The GpioSet overloads end in the vector one and the single-pin McpPress in the
// list one, so each format is written once.
std::string InitCommands(const std::vector<std::string>& commands) {
  std::string init;
  for (const std::string& command : commands) {
    // Empty entries get no separator either: "a", "" and "b" give "a;b".
    if (!command.empty())
      init += (init.empty() ? "" : ";") + command;
  }
  return init;
}

std::string GpioSet(unsigned line, const std::vector<int>& levels) {
  std::string command = "gpio-set " + std::to_string(line);
  for (int level : levels)
    command += level != 0 ? " 1" : " 0";
  return command;
}

std::string GpioSet(unsigned line, std::initializer_list<int> levels) {
  return GpioSet(line, std::vector<int>(levels));
}

std::string GpioSet(unsigned line, int level) {
  return GpioSet(line, std::vector<int>{level});
}

std::string GpioGet(unsigned line) {
  return "gpio-get " + std::to_string(line);
}

std::string McpPress(unsigned pin, bool down) {
  return McpPress({{pin, down}});
}

std::string McpPress(std::initializer_list<McpEdge> edges) {
  std::string command = "mcp-press";
  for (const McpEdge& edge : edges)
    command += " " + std::to_string(edge.pin) + (edge.down ? " 1" : " 0");
  return command;
}

std::string McpOutput() {
  return "mcp-output";
}

std::string McpInt() {
  return "mcp-int";
}

std::string DmaWave(int channel, unsigned gpio) {
  return "dma-wave " + std::to_string(channel) + " " + std::to_string(gpio);
}

std::string DmaLevel(unsigned gpio) {
  return "dma-level " + std::to_string(gpio);
}

}  // namespace qn::e2e
