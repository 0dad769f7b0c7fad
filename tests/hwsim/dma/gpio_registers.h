// GPIO registers that the DMA model reads or treats as DMA destinations.
#pragma once

#include <cstdint>

namespace qnhwsim::dma {

constexpr uint32_t kGpioBlockOffset = 0x200000;

constexpr uint32_t kGpioFsel0 = 0x00;  // function select, ten lines of 3 bits per word
constexpr uint32_t kGpioSet0 = 0x1C;
constexpr uint32_t kGpioClr0 = 0x28;

constexpr unsigned kGpioFselLinesPerWord = 10;
constexpr unsigned kGpioFselBits = 3;
constexpr uint32_t kGpioFselMask = 0x7;
constexpr uint32_t kGpioFselOutput = 1;

constexpr unsigned kGpioBank0Lines = 32;  // GPSET0 and GPCLR0 drive lines 0 to 31
constexpr unsigned kGpioLines = 54;

}  // namespace qnhwsim::dma
