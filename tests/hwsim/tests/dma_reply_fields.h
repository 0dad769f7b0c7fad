// Test helper: the key=value fields of an "ok ..." reply line.
#pragma once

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

}  // namespace qnhwsim::dma::testing
