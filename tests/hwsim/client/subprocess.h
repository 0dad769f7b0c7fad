// A child process for tests, with its standard output and error captured in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qnhwsim {

// Owned by one test thread. The destructor kills (SIGKILL) and reaps a child
// that still runs, and removes the capture files.
class Subprocess {
 public:
  // Starts argv[0] (searched in PATH) with environment `env`; throws
  // std::runtime_error when it cannot be started.
  Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }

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
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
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
