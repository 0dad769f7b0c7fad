// Clock-manager registers of the PWM and PCM clocks.
#pragma once

#include <cstdint>

namespace qnhwsim::dma {

constexpr uint32_t kClockManagerOffset = 0x101000;

constexpr uint32_t kCmPcmCtl = 0x98;
constexpr uint32_t kCmPcmDiv = 0x9C;
constexpr uint32_t kCmPwmCtl = 0xA0;
constexpr uint32_t kCmPwmDiv = 0xA4;

// Both control and divisor writes take effect only with the password in bits 31:24.
constexpr uint32_t kCmPasswordMask = 0xFFu << 24;
constexpr uint32_t kCmPassword = 0x5Au << 24;

// CTL fields.
constexpr uint32_t kCmCtlSrcMask = 0xF;
constexpr uint32_t kCmCtlEnab = 1u << 4;
constexpr uint32_t kCmCtlMashShift = 9;
constexpr uint32_t kCmCtlMashMask = 0x3u << kCmCtlMashShift;

// Clock sources (CTL SRC).
constexpr uint32_t kCmSrcOscillator = 1;
constexpr uint32_t kCmSrcPlld = 6;

// DIV fields.
constexpr uint32_t kCmDivIntShift = 12;
constexpr uint32_t kCmDivIntMask = 0xFFFu << kCmDivIntShift;
constexpr uint32_t kCmDivFracMask = 0xFFF;
constexpr double kCmDivFracScale = 4096.0;

}  // namespace qnhwsim::dma
