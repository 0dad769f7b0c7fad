// A program started by a test, with its standard output and error captured separately: the one
// process runner of the simulator's tests and the end-to-end suites.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "thread/mutex.h"

namespace qnhwsim {

using Timeout = std::chrono::milliseconds;

// Generous default for a loaded two-core machine running under ThreadSanitizer.
inline constexpr Timeout kDefaultTimeout{20000};

struct ChildOptions {
  std::vector<std::string> argv;           // argv[0] is the program path
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::vector<std::string> unsetEnv;       // removed from the environment
  // Standard error on a channel the test made (a socketpair, say) in place of a pipe: {the end
  // the capture reads, the child's end}. The process object owns both from then on.
  std::optional<std::array<int, 2>> stderrChannel = std::nullopt;
  // Start from the test's own environment (false: from env alone).
  bool inheritEnvironment = true;
  // Standard input from a pipe the test writes with WriteStdin (false: /dev/null).
  bool stdinPipe = false;
};

// Owned by one test thread; the capture runs on two reader threads of its own.
// The destructor kills the child (SIGKILL) if it still runs and reaps it.
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Sends a signal; false when the child is gone.
  bool Signal(int signal);

  // Waits for the exit; the raw wait status, or nothing on timeout.
  std::optional<int> WaitForExit(Timeout timeout = kDefaultTimeout);
  // Exit code of a normal exit, 128 + signal for a signalled one, -1 while it runs.
  int ExitCode();
  bool Running();

  // Waits until the captured standard error (or output) holds a line for which match is true.
  bool WaitForStderrLine(const std::function<bool(const std::string&)>& match,
                         Timeout timeout = kDefaultTimeout);
  bool WaitForStderrLine(const std::string& exact, Timeout timeout = kDefaultTimeout);
  bool WaitForStdoutLine(const std::string& exact, Timeout timeout = kDefaultTimeout);

  // Waits until both streams are closed (the child and all it started have exited).
  bool WaitForStreamsClosed(Timeout timeout = kDefaultTimeout);

  // Everything captured so far, and the complete lines of it.
  std::string Stdout();
  std::string Stderr();
  std::vector<std::string> StderrLines();
  std::vector<std::string> StdoutLines();

  // Kills (SIGKILL) and reaps the child if it still runs.
  void Kill();

  // With ChildOptions::stdinPipe: writes text to the child's standard input (false when it
  // cannot, the child having closed it), or closes it (the child reads its end).
  bool WriteStdin(const std::string& text);
  void CloseStdin();

 private:
  enum StreamIndex : size_t { kOut = 0, kErr = 1 };
  struct Captured {
    std::string text;
    bool closed = false;
  };

  void ReadLoop(StreamIndex stream);
  bool WaitForLine(StreamIndex stream, const std::function<bool(const std::string&)>& match,
                   Timeout timeout);
  static std::vector<std::string> Lines(const std::string& text);
  void Reap(bool block);

  pid_t pid_ = -1;
  std::array<int, 2> fds_{-1, -1};
  int stdin_ = -1;
  std::array<std::thread, 2> readers_;
  qn::Mutex mutex_;
  qn::ConditionVariable changed_;
  std::array<Captured, 2> captured_ QN_GUARDED_BY(mutex_);
  qn::Mutex waitMutex_;
  std::optional<int> status_ QN_GUARDED_BY(waitMutex_);
};

}  // namespace qnhwsim
