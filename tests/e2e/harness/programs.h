// Starting the project's programs on a private bus, optionally under the hardware simulator.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "childprocess.h"
#include "privatebus.h"

namespace qn::e2e {

struct ProgramOptions {
  std::vector<std::string> args;
  // Preload libqnhwsim.so (after the sanitizer runtime in sanitizer builds).
  bool underHwsim = false;
  // Extra environment, e.g. QN_HWSIM_SOCKET for the simulator.
  std::map<std::string, std::string> env;
  // Standard error on the test's own channel (see ChildOptions).
  std::optional<std::array<int, 2>> stderrChannel = std::nullopt;
};

// The qn-hid-server program of this build tree.
std::string HidServerProgram();

// The qn-hid-server-expander program of this build tree (empty when the tree has none).
std::string ExpanderServerProgram();

// Whether this build has the simulator, and its library path.
bool HwsimAvailable();
std::string HwsimLibrary();

// The LD_PRELOAD value that loads the simulator into a program of this build.
std::string HwsimPreload();

// Starts program with DBUS_SYSTEM_BUS_ADDRESS pointing at bus. Throws std::runtime_error when
// the program cannot be started, or when underHwsim is asked in a build without the simulator.
std::unique_ptr<ChildProcess> StartOnBus(const PrivateBus& bus, const std::string& program,
                                         const ProgramOptions& options = {});

}  // namespace qn::e2e
