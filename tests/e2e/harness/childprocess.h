// A program started by a test, with its standard output and error captured separately.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qn::e2e {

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

 private:
  struct Stream {
    int fd = -1;
    std::string text;     // guarded by mutex_
    bool closed = false;  // guarded by mutex_
    std::thread reader;
  };

  void ReadLoop(Stream& stream);
  bool WaitForLine(Stream& stream, const std::function<bool(const std::string&)>& match,
                   Timeout timeout);
  static std::vector<std::string> Lines(const std::string& text);
  void Reap(bool block);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_;
  Stream err_;
  std::optional<int> status_;  // guarded by waitMutex_
  std::mutex waitMutex_;
};

}  // namespace qn::e2e
