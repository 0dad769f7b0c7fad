// Formatting shared by the DMA model's error and reply texts.
#include "dma/model_error.h"

namespace qnhwsim::dma {

std::string Hex32(uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x00000000";
  for (size_t i = text.size() - 1; value != 0; --i, value >>= 4) {
    text[i] = kDigits[value & 0xF];
  }
  return text;
}

}  // namespace qnhwsim::dma
