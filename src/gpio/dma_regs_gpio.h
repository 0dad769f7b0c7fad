// GPIO registers: function select, set and clear of bank 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wpp {

constexpr uint32_t kGpioBlockOffset = 0x200000;
constexpr uint32_t kGpioBlockLen = 0x100;

constexpr uint32_t kGpioFsel0 = 0x00;
constexpr uint32_t kGpioSet0 = 0x1C;
constexpr uint32_t kGpioClr0 = 0x28;

// Function select: ten 3-bit fields per word.
constexpr uint32_t kGpioFselPinsPerWord = 10;
constexpr uint32_t kGpioFselBits = 3;
constexpr uint32_t kGpioFselMask = 0x7;
constexpr uint32_t kGpioFselInput = 0;
constexpr uint32_t kGpioFselOutput = 1;

// GPIO numbers of the chip (function-select registers exist for these only).
constexpr int kGpioCount = 54;
// Bank 0, the pins the set and clear registers drive here.
constexpr int kGpioBank0Count = 32;

struct GpioRegs {
  uint32_t fsel[6];
  uint32_t reserved0;
  uint32_t set[2];
  uint32_t reserved1;
  uint32_t clr[2];
  uint32_t rest[(kGpioBlockLen - 0x30) / 4];
};
static_assert(sizeof(GpioRegs) == kGpioBlockLen, "GPIO register layout");
static_assert(offsetof(GpioRegs, set) == kGpioSet0, "GPSET0 offset");
static_assert(offsetof(GpioRegs, clr) == kGpioClr0, "GPCLR0 offset");

}  // namespace wpp
