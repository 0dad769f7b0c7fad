// A program started by a test, with its standard output and error captured separately.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "cross_command.h"

// Starts a program with its output streams redirected and collects what it writes until the
// streams end. The constructor spawns the child and then starts one reader thread per stream;
// these append to the captured text under mutex_ and wake the waiting calls through changed_. The
// exit status is separate state under waitMutex_, filled in only by Reap, which the signal, wait
// and exit code calls run first. The destructor ends the child before it joins the readers.
extern char** environ;

namespace qnhwsim {

namespace {

// Later steps win: a name in both unsetEnv and env ends up set, to the value from env. The map
// keeps one entry per name.
std::vector<std::string> BuildEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; options.inheritEnvironment && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos)
      env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv)
    env.erase(name);
  for (const auto& [name, value] : options.env)
    env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env)
    result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn is
// done. The closing null marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.argv.empty())
    throw std::runtime_error("no program to start");
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes on the
  // standard numbers do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (options.stderrChannel) {
    errPipe[0] = (*options.stderrChannel)[0];
    errPipe[1] = (*options.stderrChannel)[1];
  } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error("pipe");
  }

  int inPipe[2] = {-1, -1};
  if (options.stdinPipe && pipe2(inPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    throw std::runtime_error("pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (options.stdinPipe)
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = BuildEnvironment(options);
  // Runs before the pointers are taken, because a change to either vector afterwards could leave
  // them dangling.
  qn::cross::ForThisMachine(argv, env);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                             envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copies of the write ends, or the readers would never see the end of
  // the streams.
  close(outPipe[1]);
  close(errPipe[1]);
  if (inPipe[0] >= 0)
    close(inPipe[0]);
  // Stays -1 without stdinPipe, which WriteStdin and CloseStdin treat as closed.
  stdin_ = inPipe[1];
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    CloseStdin();
    pid_ = -1;
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
  }
  // Set before the threads start, since ReadLoop uses fds_ without a lock.
  fds_ = {outPipe[0], errPipe[0]};
  readers_[kOut] = std::thread([this] { ReadLoop(kOut); });
  readers_[kErr] = std::thread([this] { ReadLoop(kErr); });
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  Kill();
  // Each descriptor is closed only after its reader has finished, so no thread reads from a number
  // that was closed or reused.
  for (size_t i = 0; i < readers_.size(); ++i) {
    readers_[i].join();
    close(fds_[i]);
  }
}

bool ChildProcess::WriteStdin(const std::string& text) {
  // A pipe whose reader has gone raises SIGPIPE, which would end the test program: a write
  // there is a failed write (EPIPE) instead.
  static const bool sigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipeIgnored;
  size_t done = 0;
  while (stdin_ >= 0 && done < text.size()) {
    const ssize_t n = write(stdin_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
    done += static_cast<size_t>(n);
  }
  return stdin_ >= 0;
}

void ChildProcess::CloseStdin() {
  if (stdin_ >= 0)
    close(stdin_);
  stdin_ = -1;
}

void ChildProcess::ReadLoop(StreamIndex stream) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds_[stream], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    // Locked only after read returns; a silent child would otherwise block every call that needs
    // the captured text.
    qn::MutexLocker lock(mutex_);
    // A read error ends the capture just as the end of the stream does, so waiting calls are still
    // woken.
    if (n <= 0) {
      captured_[stream].closed = true;
      changed_.notify_all();
      return;
    }
    captured_[stream].text.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

// Collects the exit status once and keeps it. After waitpid has succeeded the pid may go to
// another process, so status_ bars any further wait or signal.
void ChildProcess::Reap(bool block) {
  qn::MutexLocker lock(waitMutex_);
  if (status_ || pid_ < 0)
    return;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_)
    status_ = status;
}

bool ChildProcess::Signal(int signal) {
  // kill also succeeds on an exited child that has not been reaped, so reaping first is what makes
  // the result false for it.
  Reap(false);
  qn::MutexLocker lock(waitMutex_);
  if (status_ || pid_ < 0)
    return false;
  return kill(pid_, signal) == 0;
}

// Polls every 10 ms and checks the child before the deadline, so a zero timeout still reports a
// child that has already exited.
std::optional<int> ChildProcess::WaitForExit(Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Reap(false);
    {
      qn::MutexLocker lock(waitMutex_);
      if (status_)
        return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ChildProcess::ExitCode() {
  Reap(false);
  qn::MutexLocker lock(waitMutex_);
  if (!status_)
    return -1;
  if (WIFEXITED(*status_))
    return WEXITSTATUS(*status_);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(*status_))
    return 128 + WTERMSIG(*status_);
  return -1;
}

bool ChildProcess::Running() {
  Reap(false);
  qn::MutexLocker lock(waitMutex_);
  return !status_;
}

void ChildProcess::Kill() {
  if (Signal(SIGKILL))
    Reap(true);
}

// Text after the last newline is left out, as more of that line may still come: "a\nb" gives only
// "a".
std::vector<std::string> ChildProcess::Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos)
      break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool ChildProcess::WaitForLine(StreamIndex stream,
                               const std::function<bool(const std::string&)>& match,
                               Timeout timeout) {
  qn::MutexLocker lock(mutex_);
  auto matched = [&]() QN_REQUIRES(mutex_) {
    for (const auto& line : Lines(captured_[stream].text)) {
      if (match(line))
        return true;
    }
    return false;
  };
  // A closed stream also ends the wait, since no new line can come; the second matched() tells the
  // two cases apart. All text captured so far is searched, including lines from before the call.
  // match runs with mutex_ held, so a slow one delays both readers.
  return changed_.wait_for(lock, timeout, [&]() QN_REQUIRES(mutex_) {
    return matched() || captured_[stream].closed;
  }) && matched();
}

bool ChildProcess::WaitForStderrLine(const std::function<bool(const std::string&)>& match,
                                     Timeout timeout) {
  return WaitForLine(kErr, match, timeout);
}

bool ChildProcess::WaitForStderrLine(const std::string& exact, Timeout timeout) {
  return WaitForLine(
      kErr, [&](const std::string& line) { return line == exact; }, timeout);
}

bool ChildProcess::WaitForStdoutLine(const std::string& exact, Timeout timeout) {
  return WaitForLine(
      kOut, [&](const std::string& line) { return line == exact; }, timeout);
}

bool ChildProcess::WaitForStreamsClosed(Timeout timeout) {
  qn::MutexLocker lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() QN_REQUIRES(mutex_) {
    return captured_[kOut].closed && captured_[kErr].closed;
  });
}

std::string ChildProcess::Stdout() {
  qn::MutexLocker lock(mutex_);
  return captured_[kOut].text;
}

std::string ChildProcess::Stderr() {
  qn::MutexLocker lock(mutex_);
  return captured_[kErr].text;
}

std::vector<std::string> ChildProcess::StderrLines() {
  return Lines(Stderr());
}
std::vector<std::string> ChildProcess::StdoutLines() {
  return Lines(Stdout());
}

}  // namespace qnhwsim
