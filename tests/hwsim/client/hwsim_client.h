// Test-side client of the simulator's control socket.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace qnhwsim {

// One connection to a preloaded process's control socket. Not thread-safe:
// use one Client per thread (the socket serves several at once).
class Client {
 public:
  // Connects to `socketPath`, retrying until the socket accepts or `timeout`
  // passes (the preloaded process creates it while it loads); throws
  // std::runtime_error when it never does.
  explicit Client(const std::string& socketPath,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one command line and returns the reply line without its newline
  // ("ok ..." or "error ..."). Throws std::runtime_error when the connection fails.
  std::string Command(const std::string& line);

  // As Command, but throws std::runtime_error carrying the reply when it is an error.
  std::string Ok(const std::string& line);

  // The key=value fields of a reply ("ok on=512 cycle=2048" gives on and cycle).
  static std::map<std::string, std::string> Fields(const std::string& reply);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace qnhwsim
