// The front panel's connection to the hardware simulator's control socket.
#include "simlink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qn::panel {

namespace {

// Sends a command line over a Unix stream socket and waits for one reply line, connecting first
// when necessary. Command reads until pending_ holds a newline and leaves later bytes there for
// the next call. Replies are paired with commands by order alone, so a failed exchange goes
// through Close, which drops the descriptor and pending_ together; a late reply then cannot answer
// the next command.
constexpr int kReplyTimeoutMs = 1000;

}  // namespace

SimLink::SimLink(std::string socketPath) : path_(std::move(socketPath)) {}

SimLink::~SimLink() {
  if (fd_ >= 0)
    close(fd_);
}

void SimLink::Close(const std::string& reason) {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  pending_.clear();
  lastError_ = reason;
}

bool SimLink::Connect() {
  if (fd_ >= 0)
    return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, which the memcpy below copies too.
  if (path_.size() >= sizeof address.sun_path) {
    lastError_ = "socket path too long";
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    lastError_ = std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  lastError_.clear();
  return true;
}

std::optional<std::string> SimLink::Command(const std::string& line) {
  if (!Connect())
    return std::nullopt;
  const std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end
    // the process. A short send continues from sent.
    const ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // The message is built before Close runs, because close may change errno.
      Close(std::string("send: ") + std::strerror(errno));
      return std::nullopt;
    }
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    // Looked for before polling: a reply already buffered would not make the socket readable
    // again.
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string reply = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return reply;
    }
    pollfd pfd{fd_, POLLIN, 0};
    // The limit applies to each wait, and starts anew after every piece received.
    const int ready = poll(&pfd, 1, kReplyTimeoutMs);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      Close("no reply from the simulator");
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      Close(n == 0 ? "the simulator closed the connection" : std::strerror(errno));
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace qn::panel
