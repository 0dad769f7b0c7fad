// The terminal the panel draws on: raw keys, the alternate screen, and its restoration.
#pragma once

#include <termios.h>

#include <string>

namespace qn::panel {

// Owns the terminal state from construction to destruction, on the panel's one thread.
// Raw mode without ISIG: Ctrl-C arrives as a key (byte 3), so the panel leaves through its own
// clean-up; the line discipline's signals stay off while the panel runs.
class Terminal {
 public:
  // Throws std::runtime_error when standard input or output is not a terminal.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Replaces the screen with frame (lines joined by "\n"), when it differs from the last one.
  void Draw(const std::string& frame);
  // Forgets the last frame, so the next Draw repaints everything (after a resize).
  void Invalidate() { last_.clear(); }
  // Reads the keys that are waiting; empty when none.
  std::string ReadKeys();
  // The terminal's height in lines (24 when it cannot be read).
  size_t Rows() const;
  // Its width in columns (80 when it cannot be read).
  size_t Columns() const;

 private:
  void Write(const std::string& text);

  termios saved_{};
  std::string last_;
};

}  // namespace qn::panel
