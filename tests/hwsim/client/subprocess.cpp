// Starting, waiting for and reading the output of test child processes.
#include "subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cross_command.h"

namespace qnhwsim {
namespace {

std::string CaptureFile() {
  const char* dir = getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/qnhwsim-out-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    throw std::runtime_error(std::string("mkstemp: ") + strerror(errno));
  close(fd);
  return name.data();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A bare program name searched in PATH and then in /usr/sbin and /sbin, where system tools
// such as i2c-tools live off an ordinary user's PATH; the name itself when none has it.
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return name;
  const char* path = getenv("PATH");
  std::istringstream dirs(std::string(path != nullptr ? path : "/usr/bin:/bin") +
                          ":/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& command,
                       const std::vector<std::string>& environment)
    : outPath_(CaptureFile()), errPath_(CaptureFile()) {
  std::vector<std::string> argv = command;
  std::vector<std::string> env = environment;
  qn::cross::ForThisMachine(argv, env);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  const std::string program = ProgramPath(argv[0]);
  int rc = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
    throw std::runtime_error("cannot start " + command[0] + ": " + strerror(rc));
  }
}

Subprocess::~Subprocess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR)
      throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Subprocess::Signal(int signal) {
  if (!status_)
    kill(pid_, signal);
}

std::string Subprocess::Stdout() const {
  return ReadFile(outPath_);
}

std::string Subprocess::Stderr() const {
  return ReadFile(errPath_);
}

bool Subprocess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Stdout().find(text) != std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout) {
  Subprocess child(argv, env);
  std::optional<int> status = child.Wait(timeout);
  return {status ? *status : -1, child.Stdout(), child.Stderr()};
}

}  // namespace qnhwsim
