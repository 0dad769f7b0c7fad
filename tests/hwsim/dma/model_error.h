// The failure of a DMA model query; its text is the reply after "error ".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qnhwsim::dma {

class ModelError : public std::runtime_error {
 public:
  explicit ModelError(const std::string& what) : std::runtime_error(what) {}
};

// "0x" and eight lower-case hex digits, the form addresses take in replies.
std::string Hex32(uint32_t value);

}  // namespace qnhwsim::dma
