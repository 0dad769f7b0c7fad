// The GPIO block's function-select and set/clear registers, written as the pinctrl driver does.
#include "gpio/pin_registers.h"

#include <cstdint>

#include "board/physical_memory.h"

namespace qnhwsim {
namespace {

// Mirrors line direction and output level into the simulated GPIO registers. GpioWord finds a
// register through PhysBytes, and both writers give up quietly when it yields null. Updates are
// atomic, so concurrent callers do not lose each other's bits.
constexpr uint32_t kGpioBlockOffset = 0x200000;
constexpr uint32_t kGpioSet0 = 0x1C;
constexpr uint32_t kGpioClr0 = 0x28;
constexpr unsigned kFselLinesPerWord = 10;
constexpr unsigned kFselBits = 3;
constexpr uint32_t kFselMask = 0x7;
constexpr uint32_t kFselInput = 0;
constexpr uint32_t kFselOutput = 1;
constexpr unsigned kLines = 54;
constexpr unsigned kBank0Lines = 32;

volatile uint32_t* GpioWord(uint32_t offset) {
  volatile uint8_t* bytes =
      PhysBytes(uint64_t{CurrentBoard().periphPhysBase} + kGpioBlockOffset + offset, 4);
  return reinterpret_cast<volatile uint32_t*>(bytes);
}

}  // namespace

void WriteFunctionSelect(unsigned offset, bool output) {
  if (offset >= kLines)
    return;
  volatile uint32_t* word = GpioWord(offset / kFselLinesPerWord * sizeof(uint32_t));
  if (word == nullptr)
    return;
  const unsigned shift = offset % kFselLinesPerWord * kFselBits;
  const uint32_t field = (output ? kFselOutput : kFselInput) << shift;
  uint32_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
  // Ten lines share the word; a failed exchange reloads `value`, so the retry keeps neighbouring
  // fields.
  while (!__atomic_compare_exchange_n(word, &value, (value & ~(kFselMask << shift)) | field, false,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void WriteOutputLevel(unsigned offset, bool high) {
  if (offset >= kBank0Lines)
    return;
  // The OR keeps bits already stored for other lines.
  if (volatile uint32_t* word = GpioWord(high ? kGpioSet0 : kGpioClr0))
    __atomic_fetch_or(word, 1u << offset, __ATOMIC_RELAXED);
}

}  // namespace qnhwsim
