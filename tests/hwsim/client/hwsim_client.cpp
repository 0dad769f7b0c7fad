// Connecting to a control socket and exchanging command and reply lines.
#include "hwsim_client.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace qnhwsim {

// Connects to a Unix stream socket and exchanges one line for one line over it. The constructor
// retries until the deadline, so the client may be started before the server listens. Command
// sends a line and blocks until a whole reply line has arrived, Ok adds a check of its prefix, and
// Fields splits such a reply into values.
Client::Client(const std::string& socketPath, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (socketPath.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("control socket path too long: " + socketPath);
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each attempt gets a new socket, as the state of one whose connect failed is unspecified.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      throw std::runtime_error(std::string("socket: ") + strerror(errno));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return;
    // Saved because close may overwrite errno.
    int error = errno;
    close(fd_);
    fd_ = -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("cannot connect to " + socketPath + ": " + strerror(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Client::~Client() {
  if (fd_ >= 0)
    close(fd_);
}

std::string Client::Command(const std::string& line) {
  std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("control socket closed while sending '" + line + "'");
    done += static_cast<size_t>(n);
  }
  for (;;) {
    // Received data need not match line borders: a partial reply waits in pending_ for more, and
    // bytes after the newline stay for the next Command.
    size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      std::string reply = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return reply;
    }
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("control socket closed before the reply to '" + line + "'");
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string Client::Ok(const std::string& line) {
  std::string reply = Command(line);
  if (reply.compare(0, 2, "ok") != 0) {
    throw std::runtime_error("'" + line + "' failed: " + reply);
  }
  return reply;
}

std::map<std::string, std::string> Client::Fields(const std::string& reply) {
  std::map<std::string, std::string> fields;
  std::istringstream words(reply);
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    // Splits at the first '=', so "a=b=c" gives "a" the value "b=c". Words without a name or
    // without '=' are skipped, and a repeated name keeps its last value.
    if (eq != std::string::npos && eq > 0)
      fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

}  // namespace qnhwsim
