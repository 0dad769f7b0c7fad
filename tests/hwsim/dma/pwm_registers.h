// PWM controller registers that decide how fast it consumes FIFO words.
#pragma once

#include <cstdint>

namespace qnhwsim::dma {

constexpr uint32_t kPwmBlockOffset = 0x20C000;

constexpr uint32_t kPwmCtl = 0x00;
constexpr uint32_t kPwmDmac = 0x08;
constexpr uint32_t kPwmRng1 = 0x10;
constexpr uint32_t kPwmFif1 = 0x18;

// CTL bits.
constexpr uint32_t kPwmCtlPwen1 = 1u << 0;
constexpr uint32_t kPwmCtlUsef1 = 1u << 5;

// DMAC bits.
constexpr uint32_t kPwmDmacEnab = 1u << 31;

}  // namespace qnhwsim::dma
