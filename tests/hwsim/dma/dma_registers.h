// DMA controller registers and the control-block layout, as the model decodes them.
#pragma once

#include <cstdint>

namespace qnhwsim::dma {

// Channel register blocks, as offsets from the peripheral base.
constexpr uint32_t kDmaBlockOffset = 0x7000;
constexpr uint32_t kDmaChannelStride = 0x100;
constexpr int kDmaChannelsInBlock = 15;  // channels 0 to 14 sit in the main block
constexpr uint32_t kDmaChannel15Offset = 0xE05000;
constexpr int kDmaChannelCount = 16;

// Registers of one channel, as offsets within its block.
constexpr uint32_t kDmaCs = 0x00;
constexpr uint32_t kDmaConblkAd = 0x04;
constexpr uint32_t kDmaDebug = 0x20;

// CS bits.
constexpr uint32_t kDmaCsActive = 1u << 0;
constexpr uint32_t kDmaCsReset = 1u << 31;

// Transfer information (TI) bits.
constexpr uint32_t kDmaTiInten = 1u << 0;
constexpr uint32_t kDmaTiTdMode = 1u << 1;
constexpr uint32_t kDmaTiWaitResp = 1u << 3;
constexpr uint32_t kDmaTiDestInc = 1u << 4;
constexpr uint32_t kDmaTiDestWidth = 1u << 5;
constexpr uint32_t kDmaTiDestDreq = 1u << 6;
constexpr uint32_t kDmaTiDestIgnore = 1u << 7;
constexpr uint32_t kDmaTiSrcInc = 1u << 8;
constexpr uint32_t kDmaTiSrcWidth = 1u << 9;
constexpr uint32_t kDmaTiSrcDreq = 1u << 10;
constexpr uint32_t kDmaTiSrcIgnore = 1u << 11;
constexpr uint32_t kDmaTiPermapShift = 16;
constexpr uint32_t kDmaTiPermapMask = 0x1Fu << kDmaTiPermapShift;
constexpr uint32_t kDmaTiNoWideBursts = 1u << 26;

constexpr uint32_t DmaTiPermap(uint32_t dreq) {
  return dreq << kDmaTiPermapShift;
}

// Peripheral data-request lines (PERMAP values).
constexpr uint32_t kDreqPcmTx = 2;
constexpr uint32_t kDreqPwm = 5;

// One control block; the controller reads it from a 32-byte boundary.
struct DmaControlBlock {
  uint32_t info;    // transfer information
  uint32_t src;     // source bus address
  uint32_t dst;     // destination bus address
  uint32_t length;  // TXFR_LEN in bytes
  uint32_t stride;  // 2D stride
  uint32_t next;    // NEXTCONBK: bus address of the next block, 0 ends the chain
  uint32_t pad[2];
};
static_assert(sizeof(DmaControlBlock) == 32, "a control block is eight words");

constexpr uint32_t kDmaControlBlockAlign = 32;
constexpr int kDmaControlBlockWords = 8;
constexpr int kDmaCbInfo = 0;
constexpr int kDmaCbSrc = 1;
constexpr int kDmaCbDst = 2;
constexpr int kDmaCbLength = 3;
constexpr int kDmaCbStride = 4;
constexpr int kDmaCbNext = 5;

// Offset of channel `channel`'s registers from the peripheral base.
constexpr uint32_t DmaChannelOffset(int channel) {
  return channel < kDmaChannelsInBlock
             ? kDmaBlockOffset + static_cast<uint32_t>(channel) * kDmaChannelStride
             : kDmaChannel15Offset;
}

}  // namespace qnhwsim::dma
