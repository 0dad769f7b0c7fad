// qn-hwsim-ctl: sends simulator control commands (its arguments, or stdin lines) and prints
// replies.
#include <iostream>
#include <stdexcept>
#include <string>

#include "hwsim_client.h"

namespace {

void Usage() {
  std::cerr << "usage: qn-hwsim-ctl [-s SOCKET] [COMMAND WORDS...]\n"
               "  Sends one command (the words), or each line of standard input when no\n"
               "  words are given, to the simulator's control socket (default: $QN_HWSIM_SOCKET)\n"
               "  and prints each reply. Exit status 1 after an \"error\" reply, 2 on misuse.\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("QN_HWSIM_SOCKET");
  std::string socketPath = env != nullptr ? env : "";
  int first = 1;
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
      if (reply.compare(0, 2, "ok") != 0)
        failed = true;
    };
    if (first < argc) {
      std::string line;
      for (int i = first; i < argc; ++i)
        line += (i > first ? " " : "") + std::string(argv[i]);
      send(line);
    } else {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos)
          send(line);
      }
    }
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "qn-hwsim-ctl: " << e.what() << "\n";
    return 2;
  }
}
