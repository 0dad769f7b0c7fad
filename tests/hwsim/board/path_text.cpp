// Path and number text helpers shared by the board, mailbox and memory models.
#include "board/path_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qnhwsim::board {

// Rewrites path text into one plain form, tests whether one path lies within another, and converts
// numbers from and to text, with no shared state. IsUnder compares raw characters, so callers pass
// its paths through NormalizePath first if they may hold doubled slashes or "." components.
std::string NormalizePath(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos)
      end = path.size();
    std::string part = path.substr(i, end - i);
    if (!part.empty() && part != ".")
      out += "/" + part;
    i = end + 1;
  }
  if (out.empty() && !path.empty() && path[0] == '/')
    return "/";
  if (!path.empty() && path[0] != '/' && !out.empty())
    out.erase(0, 1);
  return out;
}

bool IsUnder(const std::string& path, const std::string& dir) {
  if (path.compare(0, dir.size(), dir) != 0)
    return false;
  // The next character must end a component: "/proc/device-tree2" is not under
  // "/proc/device-tree".
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::optional<uint64_t> ParseNumber(const std::string& text) {
  // strtoull would skip the space and accept a sign, turning "-1" into a huge value.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    return std::nullopt;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex && text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Overflow shows only in errno, so an old error must not linger.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == nullptr || *end != '\0')
    return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace qnhwsim::board
