// A terminal for a test: one tmux server of its own, with one session running a command.
#include "tmuxsession.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "toolrun.h"

namespace qn::e2e {

namespace {

// Each operation is a separate run of the tmux client, pointed by -S at one socket in the
// session's directory, which keeps the test's server apart from any the user runs. The constructor
// starts the server, Tmux() puts the socket in front of every later command except the final kill,
// and the waits poll Screen(), keeping the latest capture for failure messages.
constexpr const char* kTmux = "/usr/bin/tmux";

}  // namespace

bool TmuxSession::Available() {
  return access(kTmux, X_OK) == 0;
}

TmuxSession::TmuxSession(const std::string& dir, const std::string& command, int columns, int rows)
    : socket_(dir + "/tmux.sock") {
  // -f /dev/null keeps the user's tmux configuration out; -d starts the session without attaching
  // to a terminal.
  const ToolResult r = RunTool({kTmux, "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x",
                                std::to_string(columns), "-y", std::to_string(rows), command});
  if (r.exitCode != 0)
    throw std::runtime_error("tmux new-session failed: " + r.err);
}

TmuxSession::~TmuxSession() {
  RunTool({kTmux, "-S", socket_, "kill-server"});
  unlink(socket_.c_str());
}

std::string TmuxSession::Tmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kTmux, "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv).out;
}

std::string TmuxSession::Screen() {
  return Tmux({"capture-pane", "-p"});
}

void TmuxSession::SendKeys(const std::string& keys) {
  Tmux({"send-keys", keys});
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

bool TmuxSession::WaitForScreen(const std::function<bool(const std::string&)>& match,
                                Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Captured before the deadline is checked, so even a zero timeout tests one screen.
    lastScreen_ = Screen();
    if (match(lastScreen_))
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TmuxSession::WaitForText(const std::string& text, Timeout timeout) {
  return WaitForScreen(
      [&text](const std::string& screen) { return screen.find(text) != std::string::npos; },
      timeout);
}

}  // namespace qn::e2e
