// A terminal for a test: one tmux server of its own, with one session running a command.
#pragma once

#include <functional>
#include <string>

#include "childprocess.h"

namespace qn::e2e {

// Owned by one test thread. The server's socket lives in dir; the destructor kills the server
// and with it whatever still runs in the session.
class TmuxSession {
 public:
  static bool Available();

  // Starts command (a shell command line) in a detached session of columns x rows.
  TmuxSession(const std::string& dir, const std::string& command, int columns = 100, int rows = 45);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The visible text of the pane, as a person sees it.
  std::string Screen();
  // Types keys (tmux send-keys words: "o", "O", "C-c", "Space").
  void SendKeys(const std::string& keys);
  // Makes the terminal columns x rows, as a person dragging its window would (the program in
  // it gets SIGWINCH).
  void Resize(int columns, int rows);
  // Waits until the screen satisfies match; the last screen is in lastScreen.
  bool WaitForScreen(const std::function<bool(const std::string&)>& match,
                     Timeout timeout = kDefaultTimeout);
  bool WaitForText(const std::string& text, Timeout timeout = kDefaultTimeout);
  const std::string& LastScreen() const { return lastScreen_; }

 private:
  std::string Tmux(const std::vector<std::string>& args);

  std::string socket_;
  std::string lastScreen_;
};

}  // namespace qn::e2e
