// Splitting control lines into words and reading numbers from them.
#include "command_words.h"

#include <cctype>

namespace qnhwsim {

// Turns a control line into words, and single words into unsigned 64-bit numbers, without keeping
// state between calls. A malformed or too large number comes back as std::nullopt rather than as
// an exception.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!word.empty())
        words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it must be emptied before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty())
    words.push_back(std::move(word));
  return words;
}

std::optional<uint64_t> ParseNumber(const std::string& word) {
  unsigned base = 10;
  size_t pos = 0;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  if (pos >= word.size())
    return std::nullopt;
  uint64_t value = 0;
  for (; pos < word.size(); ++pos) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(word[pos])));
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a final
    // decimal digit 5 still fits, while 6 is refused.
    if (value > (UINT64_MAX - digit) / base)
      return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace qnhwsim
