// Parsing helpers for control commands, shared by all models.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qnhwsim {

// Splits a command line on blanks. Any thread.
std::vector<std::string> SplitWords(const std::string& line);

// A decimal or 0x-prefixed hexadecimal number that fits in 64 bits; nothing
// else (no sign, no trailing characters). Any thread.
std::optional<uint64_t> ParseNumber(const std::string& word);

}  // namespace qnhwsim
