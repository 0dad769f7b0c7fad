// Path and number text helpers shared by the board, mailbox and memory models.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qnhwsim::board {

// `path` with repeated slashes, "." components and a trailing slash removed
// ("/proc//device-tree/./model/" -> "/proc/device-tree/model"). Pure.
std::string NormalizePath(const std::string& path);

// True when `path` is `dir` itself or lies below it. Pure.
bool IsUnder(const std::string& path, const std::string& dir);

// A number in decimal or 0x hex, all of the text; std::nullopt otherwise. Pure.
std::optional<uint64_t> ParseNumber(const std::string& text);

// "0x" and eight hex digits. Pure.
std::string Hex32(uint32_t value);

}  // namespace qnhwsim::board
