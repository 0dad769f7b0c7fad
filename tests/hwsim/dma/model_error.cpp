// Formatting shared by the DMA model's error and reply texts.
#include "dma/model_error.h"

#include <cstdio>

namespace qnhwsim::dma {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value));
  return text;
}

}  // namespace qnhwsim::dma
