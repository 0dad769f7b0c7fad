// PCM/I2S controller registers that decide how fast it consumes FIFO words.
#pragma once

#include <cstdint>

namespace qnhwsim::dma {

constexpr uint32_t kPcmBlockOffset = 0x203000;

constexpr uint32_t kPcmCsA = 0x00;
constexpr uint32_t kPcmFifoA = 0x04;
constexpr uint32_t kPcmModeA = 0x08;
constexpr uint32_t kPcmTxcA = 0x10;
constexpr uint32_t kPcmDreqA = 0x14;

// CS_A bits.
constexpr uint32_t kPcmCsEn = 1u << 0;
constexpr uint32_t kPcmCsTxOn = 1u << 2;
constexpr uint32_t kPcmCsDmaEn = 1u << 9;

// MODE_A fields.
constexpr uint32_t kPcmModeFlenShift = 10;
constexpr uint32_t kPcmModeFlenMask = 0x3FFu << kPcmModeFlenShift;  // frame length - 1
constexpr uint32_t kPcmModeFsm = 1u << 21;                          // frame sync is an input
constexpr uint32_t kPcmModeClkm = 1u << 23;                         // bit clock is an input
constexpr uint32_t kPcmModeFtxp = 1u << 24;  // both transmit channels packed in one word

// TXC_A bits.
constexpr uint32_t kPcmTxcCh1En = 1u << 30;
constexpr uint32_t kPcmTxcCh2En = 1u << 14;

}  // namespace qnhwsim::dma
