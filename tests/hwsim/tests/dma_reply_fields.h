// Test helpers for reading reply lines: their key=value fields, and addresses as they show.
#pragma once

#include <cstdint>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>

namespace qnhwsim::dma::testing {

// Empty when the reply does not start with "ok".
inline std::map<std::string, std::string> ReplyFields(const std::string& reply) {
  std::map<std::string, std::string> fields;
  std::istringstream words(reply);
  std::string word;
  if (!(words >> word) || word != "ok") {
    return fields;
  }
  while (words >> word) {
    const size_t eq = word.find('=');
    fields[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
  }
  return fields;
}

// "0x" and eight lower-case hex digits, as replies write addresses.
inline std::string HexWord(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
  return text.str();
}

}  // namespace qnhwsim::dma::testing
