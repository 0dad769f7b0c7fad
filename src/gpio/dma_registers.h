// Word access to a mapped register block by byte offset.
#pragma once

#include <cstdint>

namespace wpp {

inline volatile uint32_t& Reg(volatile uint32_t* block, uint32_t byteOffset) {
  return block[byteOffset / sizeof(uint32_t)];
}

inline void SetBits(volatile uint32_t* block, uint32_t byteOffset, uint32_t bits) {
  volatile uint32_t& r = Reg(block, byteOffset);
  r = r | bits;
}

}  // namespace wpp
