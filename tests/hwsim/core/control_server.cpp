// Serving control commands on a Unix socket from a thread of the host process.
#include "control_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "device.h"
#include "real_libc.h"
#include "shim_state.h"

namespace qnhwsim {
namespace {

// Serves line-based control commands on a Unix stream socket from one background thread. Start
// creates the listening socket and a wake pipe, then launches Serve, which polls both together
// with the client connections and passes complete lines to RunCommand. Commands from different
// clients therefore run one after another on that thread. Stop writes to the pipe, joins the
// thread and only then closes the descriptors it was polling.
struct Connection {
  int fd;
  std::string pending;
};

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of a SIGPIPE in the host process.
bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs every complete line of the connection's input; false when the peer is gone.
bool ServeInput(Connection& conn) {
  char buf[4096];
  ssize_t n = libc::Read(conn.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return true;
  if (n <= 0)
    return false;
  // A command may arrive in pieces: "pi" stays pending until "ng\n" completes it, and then "ping"
  // runs.
  conn.pending.append(buf, static_cast<size_t>(n));
  size_t eol;
  while ((eol = conn.pending.find('\n')) != std::string::npos) {
    std::string line = conn.pending.substr(0, eol);
    conn.pending.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!SendAll(conn.fd, RunCommand(line) + "\n"))
      return false;
  }
  return true;
}

}  // namespace

bool ControlServer::Start(const std::string& path) {
  ShimScope scope;
  sockaddr_un addr{};
  // The >= leaves room for the terminating NUL that the memcpy below copies too.
  if (path.size() >= sizeof addr.sun_path) {
    fprintf(stderr, "qnhwsim: control socket path too long: %s\n", path.c_str());
    return false;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int pipeFds[2];
  if (listenFd_ < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
    fprintf(stderr, "qnhwsim: control socket: %s\n", strerror(errno));
    return false;
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  // bind fails if the path already exists, so a leftover socket file goes first. The result is
  // ignored because a missing file is fine.
  libc::UnlinkAt(AT_FDCWD, path.c_str(), 0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0) {
    fprintf(stderr, "qnhwsim: cannot serve %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  struct stat st {};
  // The inode lets Stop tell this socket file from one bound later at the same path.
  if (libc::FstatAt(AT_FDCWD, path.c_str(), &st, 0) == 0)
    socketInode_ = st.st_ino;
  path_ = path;
  ownerPid_ = getpid();

  // A new thread inherits its creator's signal mask. Blocking everything before creation leaves no
  // moment in which the host's signals could land on the serving thread; the caller's own mask is
  // restored afterwards.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  thread_ = std::thread([this] { Serve(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return true;
}

void ControlServer::Stop() {
  // A forked child has a copy of this object but not the thread, so the pid test keeps it from
  // joining or removing the parent's socket.
  if (!thread_.joinable() || ownerPid_ != getpid())
    return;
  ShimScope scope;
  char byte = 0;
  while (libc::Write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  struct stat st {};
  if (libc::FstatAt(AT_FDCWD, path_.c_str(), &st, 0) == 0 && st.st_ino == socketInode_) {
    libc::UnlinkAt(AT_FDCWD, path_.c_str(), 0);
  }
  libc::Close(listenFd_);
  libc::Close(wakeRead_);
  libc::Close(wakeWrite_);
}

void ControlServer::Serve() {
  ShimScope scope;
  std::vector<Connection> conns;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (const Connection& c : conns)
      fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0].revents != 0)
      break;
    for (size_t i = 0; i < conns.size(); ++i) {
      // Slots 0 and 1 are the wake pipe and the listener, so connection i sits at i + 2. This
      // holds only while conns keeps its size, hence the -1 mark below and the erase after the
      // loop.
      if (fds[i + 2].revents == 0)
        continue;
      if (!ServeInput(conns[i])) {
        libc::Close(conns[i].fd);
        conns[i].fd = -1;
      }
    }
    conns.erase(
        std::remove_if(conns.begin(), conns.end(), [](const Connection& c) { return c.fd < 0; }),
        conns.end());
    // Accepting comes last, so a new connection first gets a poll slot in the next round.
    if ((fds[1].revents & POLLIN) != 0) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0)
        conns.push_back({fd, {}});
    }
  }
  for (const Connection& c : conns)
    libc::Close(c.fd);
}

}  // namespace qnhwsim
