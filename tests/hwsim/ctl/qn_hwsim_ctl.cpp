// qn-hwsim-ctl: sends simulator control commands (its arguments, or stdin lines) and prints
// replies.
#include <iostream>
#include <stdexcept>
#include <string>

#include "hwsim_client.h"

namespace {

// Sends control commands to the simulator through one Client and prints each reply. main settles
// the socket path first, from -s or else from the environment, and misuse ends with status 2
// before a Client is made. The command then comes either from the remaining words, joined into one
// line, or from standard input line by line. Both routes share one lambda that sends, prints and
// remembers failure, so an error reply does not stop later input lines but turns the final status
// into 1.
void Usage() {
  std::cerr << "usage: qn-hwsim-ctl [-s SOCKET] [COMMAND WORDS...]\n"
               "  Sends one command (the words), or each line of standard input when no\n"
               "  words are given, to the simulator's control socket (default: $QN_HWSIM_SOCKET)\n"
               "  and prints each reply. Exit status 1 after an \"error\" reply, 2 on misuse.\n";
}

// What `help` prints after the simulator's own reply: the commands a user can type, with their
// arguments (the full reference is tests/hwsim/README.md and tests/hwsim/docs/).
void PrintCommands() {
  std::cout
      << "GPIO (gpiochip0, lines 0 to 53):\n"
         "  gpio-set LINE 0|1 [0|1 ...]  level the circuit applies (a button press or release);\n"
         "                               several levels are a burst of edges, back to back\n"
         "  gpio-get LINE | gpio-info LINE   level, direction, consumer, flags of a line\n"
         "  gpio-hold LINE CONSUMER      another consumer holds the line; gpio-release LINE\n"
         "  gpio-chip absent|present     the chip disappears or comes back\n"
         "  gpio-clock monotonic|realtime    clock of edge event time stamps\n"
         "DMA and PWM:\n"
         "  dma-status CH                channel registers and state\n"
         "  dma-wave CH [GPIO [high|low]]    PWM waveform of every driven line, or of one\n"
         "  dma-level GPIO               level a line's output latch is at now\n"
         "Board, mailbox, memory:\n"
         "  board-info                   the board profile\n"
         "  mbox-fail WHAT... | mbox-device present|absent|nodriver | mbox-mknod allow|deny\n"
         "  mbox-blocks | mbox-nodes | mbox-stats | mbox-last\n"
         "  mem-read ADDR | mem-write ADDR VALUE | mem-bus BUS\n"
         "I2C and the MCP23017 expander:\n"
         "  i2c-fault none|nobus|nodevice|errors-from N | i2c-stats\n"
         "  mcp-press PIN 0|1 | mcp-pin PIN 0|1|z | mcp-input A|B VALUE\n"
         "  mcp-regs | mcp-read ADDR [COUNT] | mcp-write ADDR VALUE... | mcp-output | mcp-int\n"
         "  mcp-reset\n"
         "Shared: ping, help\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("QN_HWSIM_SOCKET");
  // An unset variable gives a null pointer, which std::string must not be built from. Unset and
  // empty both become an empty path and end in the usage text below.
  std::string socketPath = env != nullptr ? env : "";
  int first = 1;
  // Options are recognised only as the first argument; a later "-s" is sent as part of the
  // command.
  if (first < argc && std::string(argv[first]) == "-s") {
    if (first + 1 >= argc) {
      Usage();
      return 2;
    }
    socketPath = argv[first + 1];
    first += 2;
  } else if (first < argc &&
             (std::string(argv[first]) == "-h" || std::string(argv[first]) == "--help")) {
    Usage();
    return 0;
  }
  if (socketPath.empty()) {
    Usage();
    return 2;
  }
  try {
    qnhwsim::Client client(socketPath, std::chrono::seconds(10));
    bool failed = false;
    auto send = [&](const std::string& line) {
      std::string reply = client.Command(line);
      std::cout << reply << std::endl;
      // Any reply not starting with "ok" counts as a failure, including an empty or one-letter
      // one, which compare handles without throwing.
      if (reply.compare(0, 2, "ok") != 0)
        failed = true;
    };
    if (first < argc) {
      std::string line;
      for (int i = first; i < argc; ++i)
        line += (i > first ? " " : "") + std::string(argv[i]);
      send(line);
      // Only the exact word given as an argument adds the list; "help" read from standard input
      // prints just the simulator's reply.
      if (line == "help")
        PrintCommands();
    } else {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos)
          send(line);
      }
    }
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    // An exception ends the whole run, so input lines not yet sent are dropped.
    std::cerr << "qn-hwsim-ctl: " << e.what() << "\n";
    return 2;
  }
}
