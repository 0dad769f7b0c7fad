// Clock manager registers of the PCM and PWM clock generators.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wpp {

constexpr uint32_t kClkBlockOffset = 0x101000;
constexpr uint32_t kClkBlockLen = 0xA8;

constexpr uint32_t kClkPcmCtl = 0x98;
constexpr uint32_t kClkPcmDiv = 0x9C;
constexpr uint32_t kClkPwmCtl = 0xA0;
constexpr uint32_t kClkPwmDiv = 0xA4;

// Every write must carry the password in bits 31:24.
constexpr uint32_t kClkPassword = 0x5Au << 24;
// CTL: source field (bits 3:0) and enable.
constexpr uint32_t kClkCtlSrcPlld = 6;
constexpr uint32_t kClkCtlEnab = 1u << 4;
// DIV: integer divisor in bits 23:12.
constexpr uint32_t kClkDivIntShift = 12;

struct ClkRegs {
  uint32_t other[kClkPcmCtl / 4];
  uint32_t pcm_ctl;
  uint32_t pcm_div;
  uint32_t pwm_ctl;
  uint32_t pwm_div;
};
static_assert(sizeof(ClkRegs) == kClkBlockLen, "clock manager register layout");
static_assert(offsetof(ClkRegs, pcm_ctl) == kClkPcmCtl, "PCM CTL offset");
static_assert(offsetof(ClkRegs, pcm_div) == kClkPcmDiv, "PCM DIV offset");
static_assert(offsetof(ClkRegs, pwm_ctl) == kClkPwmCtl, "PWM CTL offset");
static_assert(offsetof(ClkRegs, pwm_div) == kClkPwmDiv, "PWM DIV offset");

}  // namespace wpp
