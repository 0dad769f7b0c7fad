// DMA controller registers and the control block it executes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wpp {

// Block position relative to the peripheral base, and the bytes mapped (channels 0 to 14).
constexpr uint32_t kDmaBlockOffset = 0x7000;
constexpr uint32_t kDmaBlockLen = 0xF00;
constexpr uint32_t kDmaChannelStride = 0x100;

// Registers of one channel (byte offsets within the channel's 0x100 bytes).
constexpr uint32_t kDmaCs = 0x00;
constexpr uint32_t kDmaConblkAd = 0x04;
constexpr uint32_t kDmaDebug = 0x20;

// CS bits.
constexpr uint32_t kDmaCsReset = 1u << 31;
constexpr uint32_t kDmaCsWaitForOutstandingWrites = 1u << 28;
constexpr uint32_t kDmaCsPanicPriorityShift = 20;
constexpr uint32_t kDmaCsPriorityShift = 16;
constexpr uint32_t kDmaCsInt = 1u << 2;
constexpr uint32_t kDmaCsEnd = 1u << 1;
constexpr uint32_t kDmaCsActive = 1u << 0;

constexpr uint32_t kDmaCsPanicPriority8 = 8u << kDmaCsPanicPriorityShift;
constexpr uint32_t kDmaCsPriority8 = 8u << kDmaCsPriorityShift;

// DEBUG bits (write 1 to clear).
constexpr uint32_t kDmaDebugReadError = 1u << 2;
constexpr uint32_t kDmaDebugFifoError = 1u << 1;
constexpr uint32_t kDmaDebugReadLastNotSetError = 1u << 0;

// Transfer information (TI) bits of a control block.
constexpr uint32_t kDmaTiNoWideBursts = 1u << 26;
constexpr uint32_t kDmaTiPermapShift = 16;
constexpr uint32_t kDmaTiDestDreq = 1u << 6;
constexpr uint32_t kDmaTiWaitResp = 1u << 3;

// Peripheral request lines (PERMAP values).
constexpr uint32_t kDmaPermapPcmTx = 2;
constexpr uint32_t kDmaPermapPwm = 5;

constexpr uint32_t kDmaTiPermapPwm = kDmaPermapPwm << kDmaTiPermapShift;
constexpr uint32_t kDmaTiPermapPcmTx = kDmaPermapPcmTx << kDmaTiPermapShift;

// The three kinds of control block the PWM ring uses.
constexpr uint32_t kDmaTiGpioWrite = kDmaTiNoWideBursts | kDmaTiWaitResp;
constexpr uint32_t kDmaTiPacePwm = kDmaTiGpioWrite | kDmaTiDestDreq | kDmaTiPermapPwm;
constexpr uint32_t kDmaTiPacePcm = kDmaTiGpioWrite | kDmaTiDestDreq | kDmaTiPermapPcmTx;
static_assert(kDmaTiGpioWrite == 0x04000008 && kDmaTiPacePwm == 0x04050048 &&
                  kDmaTiPacePcm == 0x04020048,
              "transfer information words");

// Register layout of one channel up to DEBUG.
struct DmaChannelRegs {
  uint32_t cs;
  uint32_t conblk_ad;
  uint32_t ti;
  uint32_t source_ad;
  uint32_t dest_ad;
  uint32_t txfr_len;
  uint32_t stride;
  uint32_t nextconbk;
  uint32_t debug;
};
static_assert(sizeof(DmaChannelRegs) == 0x24, "DMA channel register layout");
static_assert(offsetof(DmaChannelRegs, cs) == kDmaCs, "CS offset");
static_assert(offsetof(DmaChannelRegs, conblk_ad) == kDmaConblkAd, "CONBLK_AD offset");
static_assert(offsetof(DmaChannelRegs, debug) == kDmaDebug, "DEBUG offset");

// A control block; the controller requires 32-byte alignment.
struct dma_cb_t {
  uint32_t info;
  uint32_t src;
  uint32_t dst;
  uint32_t length;
  uint32_t stride;
  uint32_t next;
  uint32_t pad[2];
};
static_assert(sizeof(dma_cb_t) == 32, "control block layout");

constexpr size_t kDmaCbAlign = 32;

}  // namespace wpp
