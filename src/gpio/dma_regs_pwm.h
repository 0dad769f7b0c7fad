// PWM peripheral registers, used here only to pace the DMA controller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wpp {

// Describes the PWM block twice: as byte offsets, from which the ring code computes the address of
// the FIFO a DMA write goes to, and as a struct for access through a mapped pointer. The
// static_asserts below hold the two views together, so a change to one without the other does not
// compile.
constexpr uint32_t kPwmBlockOffset = 0x20C000;
constexpr uint32_t kPwmBlockLen = 0x28;

constexpr uint32_t kPwmCtl = 0x00;
constexpr uint32_t kPwmDmac = 0x08;
constexpr uint32_t kPwmRng1 = 0x10;
constexpr uint32_t kPwmFif1 = 0x18;

// CTL bits.
constexpr uint32_t kPwmCtlPwen1 = 1u << 0;
constexpr uint32_t kPwmCtlUsef1 = 1u << 5;
constexpr uint32_t kPwmCtlClrf1 = 1u << 6;

// DMAC bits and fields.
constexpr uint32_t kPwmDmacEnab = 1u << 31;
constexpr uint32_t kPwmDmacPanicShift = 8;
constexpr uint32_t kPwmDmacDreqShift = 0;

// The reserved words keep later registers in place: four words precede rng1, which gives 4 * 4 =
// 0x10, and without reserved0 it would fall at 0x0C.
struct PwmRegs {
  uint32_t ctl;
  uint32_t sta;
  uint32_t dmac;
  uint32_t reserved0;
  uint32_t rng1;
  uint32_t dat1;
  uint32_t fif1;
  uint32_t reserved1;
  uint32_t rng2;
  uint32_t dat2;
};
static_assert(sizeof(PwmRegs) == kPwmBlockLen, "PWM register layout");
static_assert(offsetof(PwmRegs, ctl) == kPwmCtl, "CTL offset");
static_assert(offsetof(PwmRegs, dmac) == kPwmDmac, "DMAC offset");
static_assert(offsetof(PwmRegs, rng1) == kPwmRng1, "RNG1 offset");
static_assert(offsetof(PwmRegs, fif1) == kPwmFif1, "FIF1 offset");

}  // namespace wpp
