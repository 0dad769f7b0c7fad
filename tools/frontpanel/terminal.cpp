// The terminal the panel draws on: raw keys, the alternate screen, and its restoration.
#include "terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qn::panel {

namespace {

// Alternate screen, hidden cursor, no automatic wrap (long lines are cut at the edge).
constexpr const char* kEnter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[H\x1b[2J";
// Undoes kEnter in reverse order, leaving the alternate screen last.
constexpr const char* kLeave = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

}  // namespace

Terminal::Terminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    throw std::runtime_error("the front panel needs a terminal on standard input and output");
  // Saved before anything changes, as the destructor restores it. A throwing constructor runs no
  // destructor, so kEnter is written only after the last check.
  if (tcgetattr(STDIN_FILENO, &saved_) != 0)
    throw std::runtime_error("cannot read the terminal settings");
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // Without IXON, Ctrl-S and Ctrl-Q arrive as keys; without ICRNL, Enter arrives as '\r'.
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  // With both at 0, read returns at once when no key waits, which is what ends the loop in
  // ReadKeys.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
    throw std::runtime_error("cannot set the terminal to raw mode");
  Write(kEnter);
}

Terminal::~Terminal() {
  Write(kLeave);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void Terminal::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

void Terminal::Draw(const std::string& frame) {
  if (frame == last_)
    return;
  last_ = frame;
  // Moves to the top left without clearing, so lines are overwritten in place and the screen does
  // not flicker.
  std::string out = "\x1b[H";
  size_t start = 0;
  for (;;) {
    const size_t end = frame.find('\n', start);
    out += frame.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Colours are reset first, because erasing to the end of the line may fill it with the current
    // background.
    out += "\x1b[0m\x1b[K";
    if (end == std::string::npos)
      break;
    out += "\r\n";
    start = end + 1;
  }
  // Erases rows left below by a taller earlier frame.
  out += "\x1b[J";
  Write(out);
}

std::string Terminal::ReadKeys() {
  std::string keys;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return keys;
    keys.append(buffer, static_cast<size_t>(n));
  }
}

size_t Terminal::Rows() const {
  winsize size{};
  // A terminal whose size was never set can report 0 rows without an error.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0)
    return 24;
  return size.ws_row;
}

size_t Terminal::Columns() const {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return 80;
  return size.ws_col;
}

}  // namespace qn::panel
