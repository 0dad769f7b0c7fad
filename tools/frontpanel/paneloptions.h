// The command line of qn-frontpanel.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace qn::panel {

struct PanelOptions {
  BoardKind board = BoardKind::kGpio;
  std::string socket;   // the simulator's control socket
  std::string address;  // the bus; empty: the system bus
  std::string logFile;  // the daemon's log, whose last lines the panel shows; empty: none
  bool help = false;
};

struct OptionsResult {
  bool ok = false;
  PanelOptions options;
  std::string message;  // what is wrong, when !ok
};

// Any thread. args are the words after the program name; environmentSocket is
// QN_HWSIM_SOCKET (or empty), the default of --socket.
OptionsResult ParsePanelOptions(const std::vector<std::string>& args,
                                const std::string& environmentSocket);

// Any thread: the --help text.
std::string PanelHelpText();

}  // namespace qn::panel
