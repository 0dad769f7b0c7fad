// A child process for the simulator's tests: the runner of child_process.h with the program
// searched in PATH and the environment given whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace qnhwsim {

// Owned by one test thread. The destructor kills (SIGKILL) and reaps a child that still runs.
class Subprocess {
 public:
  // Starts argv[0] (searched in PATH, then /usr/sbin and /sbin) with environment `env`; throws
  // std::runtime_error when it cannot be started.
  Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return child_->Pid(); }

  // Waits up to `timeout` for the child to end; its exit status (128 + signal
  // number after a signal), or std::nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  // Sends `signal` to a running child.
  void Signal(int signal);

  // Everything the child has written so far.
  std::string Stdout() const;
  std::string Stderr() const;

  // Waits up to `timeout` until the child's standard output contains `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  std::unique_ptr<ChildProcess> child_;
};

struct ProgramResult {
  int status;  // exit status; -1 when the program did not end in time (it is killed)
  std::string out;
  std::string err;
};

// Runs a program to its end (or kills it after `timeout`).
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace qnhwsim
