// PCM (I2S) peripheral registers, used here only to pace the DMA controller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wpp {

constexpr uint32_t kPcmBlockOffset = 0x203000;
constexpr uint32_t kPcmBlockLen = 0x24;

constexpr uint32_t kPcmCsA = 0x00;
constexpr uint32_t kPcmFifoA = 0x04;
constexpr uint32_t kPcmModeA = 0x08;
constexpr uint32_t kPcmTxcA = 0x10;
constexpr uint32_t kPcmDreqA = 0x14;

// CS_A bits.
constexpr uint32_t kPcmCsEn = 1u << 0;
constexpr uint32_t kPcmCsTxOn = 1u << 2;
constexpr uint32_t kPcmCsTxClr = 1u << 3;
constexpr uint32_t kPcmCsRxClr = 1u << 4;
constexpr uint32_t kPcmCsDmaEn = 1u << 9;

// TXC_A: channel 1 enable, position 0, width 8 bits (width field 0).
constexpr uint32_t kPcmTxcCh1En = 1u << 30;

// MODE_A: frame length field.
constexpr uint32_t kPcmModeFlenShift = 10;

// DREQ_A fields.
constexpr uint32_t kPcmDreqTxPanicShift = 24;
constexpr uint32_t kPcmDreqTxShift = 8;

struct PcmRegs {
  uint32_t cs_a;
  uint32_t fifo_a;
  uint32_t mode_a;
  uint32_t rxc_a;
  uint32_t txc_a;
  uint32_t dreq_a;
  uint32_t inten_a;
  uint32_t intstc_a;
  uint32_t gray;
};
static_assert(sizeof(PcmRegs) == kPcmBlockLen, "PCM register layout");
static_assert(offsetof(PcmRegs, fifo_a) == kPcmFifoA, "FIFO_A offset");
static_assert(offsetof(PcmRegs, mode_a) == kPcmModeA, "MODE_A offset");
static_assert(offsetof(PcmRegs, txc_a) == kPcmTxcA, "TXC_A offset");
static_assert(offsetof(PcmRegs, dreq_a) == kPcmDreqA, "DREQ_A offset");

}  // namespace wpp
