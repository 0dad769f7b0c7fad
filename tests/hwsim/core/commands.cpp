// Runs one control line: the shared commands here, everything else by the devices.
#include <exception>

#include "command_words.h"
#include "device.h"
#include "shim_state.h"

namespace qnhwsim {

// Answers one control line: ping and help are handled directly, and other commands are offered to
// the devices in turn until one returns a reply. A std::exception thrown by a device becomes an
// "error" reply, so it does not escape to the caller.
std::string RunCommand(const std::string& line) {
  ShimScope scope;
  std::vector<std::string> words = SplitWords(line);
  if (words.empty())
    return "error empty command";
  if (words[0] == "ping")
    return "ok pong";
  if (words[0] == "help") {
    std::string names = "ping,help";
    for (Device* device : Devices()) {
      for (const std::string& name : device->CommandNames())
        names += "," + name;
    }
    return "ok commands=" + names +
           " prefixes=gpio-,board-,mbox-,mem-,dma-,i2c-,mcp- reference=tests/hwsim/README.md";
  }
  try {
    // The first reply wins, so a name answered by two devices goes to the earlier one.
    for (Device* device : Devices()) {
      if (std::optional<std::string> reply = device->Command(words))
        return *reply;
    }
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
  return "error unknown command " + words[0];
}

}  // namespace qnhwsim
