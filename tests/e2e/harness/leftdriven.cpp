// What a daemon left driving at exit, read from the simulator's exit report.
#include "leftdriven.h"

#include <sstream>

namespace qn::e2e {

// Filters the exit report line by line and keeps the matching lines whole, so a failed check can
// print what was left.
std::string LeftDriven(DaemonUnderTest& daemon) {
  std::string left;
  std::istringstream report(daemon.HwsimReport());
  std::string line;
  while (std::getline(report, line)) {
    const bool running =
        line.rfind("dma-channel", 0) == 0 && line.find("active=1") != std::string::npos;
    const bool memory = line.rfind("mbox-block", 0) == 0;
    const bool held = line.rfind("gpio line=", 0) == 0 &&
                      line.find("direction=output level=1") != std::string::npos;
    bool lit = false;
    if (line.rfind("mcp olat=", 0) == 0) {
      // The value starts after the nine characters of "mcp olat=" and takes six, so 0x2000 shifts
      // to 2 and counts as lit.
      const unsigned long olat = std::stoul(line.substr(9, 6), nullptr, 0);
      lit = (olat >> 12 & 7) != 0;
    }
    if (running || memory || held || lit)
      left += line + "\n";
  }
  return left;
}

}  // namespace qn::e2e
