// The front panel's connection to the hardware simulator's control socket.
#pragma once

#include <optional>
#include <string>

namespace qn::panel {

// One line-based connection (command line out, reply line back); used by the panel's one
// thread. Reconnects on demand: the socket appears only once the daemon has loaded the
// simulator, and goes when it exits.
class SimLink {
 public:
  explicit SimLink(std::string socketPath);
  ~SimLink();
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  // Connects unless connected; false (and LastError() says why) when the socket refuses.
  bool Connect();
  bool Connected() const { return fd_ >= 0; }
  // The reply line ("ok ..." or "error ..."), or nothing when the connection failed or the
  // reply took longer than a second; the connection is then closed.
  std::optional<std::string> Command(const std::string& line);
  const std::string& LastError() const { return lastError_; }
  const std::string& Path() const { return path_; }

 private:
  void Close(const std::string& reason);

  std::string path_;
  int fd_ = -1;
  std::string pending_;
  std::string lastError_;
};

}  // namespace qn::panel
