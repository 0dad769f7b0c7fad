// Clock-manager registers of the PCM and PWM clocks, as far as the memory model keeps them
// consistent.
#pragma once

#include <cstdint>

namespace qnhwsim::board {

// Offset of the clock manager from the peripheral base.
inline constexpr uint32_t kClockManagerOffset = 0x101000;
// Control registers within the block.
inline constexpr uint32_t kCmPcmCtl = 0x98;
inline constexpr uint32_t kCmPwmCtl = 0xA0;
// Control register bits.
inline constexpr uint32_t kCmCtlEnab = 1u << 4;
inline constexpr uint32_t kCmCtlBusy = 1u << 7;

}  // namespace qnhwsim::board
