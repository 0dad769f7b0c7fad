// A child process for the simulator's tests, on the runner of child_process.h.
#include "subprocess.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace qnhwsim {
namespace {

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
                       const std::vector<std::string>& environment) {
  ChildOptions options;
  options.argv = command;
  if (!options.argv.empty())
    options.argv[0] = ProgramPath(options.argv[0]);
  options.inheritEnvironment = false;
  for (const std::string& entry : environment) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos)
      options.env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  child_ = std::make_unique<ChildProcess>(options);
}

Subprocess::~Subprocess() = default;

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!child_->WaitForExit(timeout))
    return std::nullopt;
  // What it wrote is all there once its streams are closed (by it and whatever it started).
  child_->WaitForStreamsClosed(
      std::max(std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now()),
               Timeout(100)));
  return child_->ExitCode();
}

void Subprocess::Signal(int signal) {
  child_->Signal(signal);
}

std::string Subprocess::Stdout() const {
  return child_->Stdout();
}

std::string Subprocess::Stderr() const {
  return child_->Stderr();
}

bool Subprocess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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
  if (!status)
    child.Signal(SIGKILL);
  return {status ? *status : -1, child.Stdout(), child.Stderr()};
}

}  // namespace qnhwsim
