// The control socket: a Unix stream socket serving one command per line, one reply per line.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

namespace qnhwsim {

class ControlServer {
 public:
  ControlServer() = default;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds `path` (replacing a stale socket) and starts the serving thread,
  // which blocks every signal. Start-up thread; false (with a message on
  // stderr) when the socket cannot be made.
  bool Start(const std::string& path);

  // Stops and joins the serving thread and removes the socket if it is still
  // this process's. Exit handler, in the process that called Start.
  void Stop();

 private:
  void Serve();

  std::string path_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  ino_t socketInode_ = 0;
  pid_t ownerPid_ = 0;
  std::thread thread_;
};

}  // namespace qnhwsim
