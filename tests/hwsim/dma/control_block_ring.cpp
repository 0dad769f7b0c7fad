// Walking a DMA control-block ring and checking each block.
#include "dma/control_block_ring.h"

#include <optional>
#include <string>

#include "dma/dma_registers.h"
#include "dma/gpio_registers.h"
#include "dma/model_error.h"
#include "dma/pcm_registers.h"
#include "dma/pwm_registers.h"

namespace qnhwsim::dma {
namespace {

// Follows a chain of DMA control blocks through a MemoryView and reduces it to an ordered list of
// GPIO masks and paced step counts. Read drives the walk: ReadBlock checks one block, classifies
// its destination, appends one op to the shared ring_ and returns the next address, until that
// address is the first block again. Each violation throws ModelError, so a caller gets a complete
// ring or none.
enum class Target { kGpioSet, kGpioClear, kPwmFifo, kPcmFifo, kUnknown };

// Destinations are compared as bus addresses, and only exactly: another register within the same
// peripheral block is kUnknown and makes the ring malformed.
Target Classify(const BoardProfile& board, uint32_t dst) {
  const uint32_t bus = board.periphBusBase;
  if (dst == bus + kGpioBlockOffset + kGpioSet0) {
    return Target::kGpioSet;
  }
  if (dst == bus + kGpioBlockOffset + kGpioClr0) {
    return Target::kGpioClear;
  }
  if (dst == bus + kPwmBlockOffset + kPwmFif1) {
    return Target::kPwmFifo;
  }
  if (dst == bus + kPcmBlockOffset + kPcmFifoA) {
    return Target::kPcmFifo;
  }
  return Target::kUnknown;
}

[[noreturn]] void Malformed(const std::string& reason, uint32_t block) {
  throw ModelError("malformed ring: " + reason + " in block at " + Hex32(block));
}

// Good for one Read, which moves ring_ out. It keeps references to the memory view and its board
// profile, so both must outlive it.
class RingReader {
 public:
  RingReader(const MemoryView& memory, uint32_t firstBlock)
      : memory_(memory), board_(memory.Board()) {
    ring_.firstBlock = firstBlock;
  }

  Ring Read() {
    uint32_t block = ring_.firstBlock;
    // The first block has no predecessor to name in the message, so it is checked here and not by
    // CheckAligned.
    if (block % kDmaControlBlockAlign != 0) {
      throw ModelError("malformed ring: first control block " + Hex32(block) +
                       " not 32-byte aligned");
    }
    for (;;) {
      // This bound is what stops a chain that loops without returning to its start, such as A, B,
      // C, B, C. A ring of exactly kMaxRingBlocks blocks still passes, because closing is tested
      // before the loop comes back here.
      if (ring_.blocks == kMaxRingBlocks) {
        throw ModelError("malformed ring: does not close on its first block " +
                         Hex32(ring_.firstBlock) + " within " + std::to_string(kMaxRingBlocks) +
                         " blocks");
      }
      const uint32_t next = ReadBlock(block);
      ++ring_.blocks;
      // The closing block is already counted and its op stored, so the first block is not read
      // twice. A block that points to itself is a ring of one.
      if (next == ring_.firstBlock) {
        break;
      }
      if (next == 0) {
        Malformed("chain ends (NEXTCONBK 0)", block);
      }
      CheckAligned(next, block);
      block = next;
    }
    if (ring_.steps == 0) {
      throw ModelError("malformed ring: no paced write, the ring never waits");
    }
    // ring_ is a member, so without the move the return would copy the whole ops vector.
    return std::move(ring_);
  }

 private:
  static void CheckAligned(uint32_t address, uint32_t block) {
    if (address % kDmaControlBlockAlign != 0) {
      Malformed("control block " + Hex32(address) + " not 32-byte aligned", block);
    }
  }

  // Decodes the block at bus address `block` into ops; returns its NEXTCONBK.
  uint32_t ReadBlock(uint32_t block) {
    const std::optional<uint64_t> phys = memory_.BusToPhys(block);
    const volatile uint8_t* bytes = phys ? memory_.Bytes(*phys, sizeof(DmaControlBlock)) : nullptr;
    if (bytes == nullptr) {
      throw ModelError("block outside memory at " + Hex32(block));
    }
    // The program may rewrite the block during the walk. Loading each word once into a local copy
    // makes the checks and the later use see the same values.
    uint32_t words[kDmaControlBlockWords];
    for (int i = 0; i < kDmaControlBlockWords; ++i) {
      words[i] = LoadWord(bytes + i * sizeof(uint32_t));
    }
    const uint32_t info = words[kDmaCbInfo];
    const uint32_t length = words[kDmaCbLength];
    if ((info & kDmaTiTdMode) != 0) {
      Malformed("2D mode (TI " + Hex32(info) + ")", block);
    }
    // Whole words only: 4 and 65536 are accepted, while 0, 6 and 65540 are not.
    if (length == 0 || length % sizeof(uint32_t) != 0 || length > kMaxTransferBytes) {
      Malformed("bad length " + std::to_string(length), block);
    }
    if (words[kDmaCbStride] != 0) {
      Malformed("non-zero stride " + Hex32(words[kDmaCbStride]), block);
    }
    if ((info & (kDmaTiSrcDreq | kDmaTiSrcIgnore | kDmaTiDestIgnore)) != 0) {
      Malformed("unsupported transfer information " + Hex32(info), block);
    }
    const uint32_t count = length / sizeof(uint32_t);
    switch (Classify(board_, words[kDmaCbDst])) {
      case Target::kGpioSet:
        AddGpioWrite(RingOp::Kind::kSet, info, words[kDmaCbSrc], count, block);
        break;
      case Target::kGpioClear:
        AddGpioWrite(RingOp::Kind::kClear, info, words[kDmaCbSrc], count, block);
        break;
      case Target::kPwmFifo:
        AddPacedWrite(Pacing::kPwm, kDreqPwm, "PWM FIF1", info, words[kDmaCbSrc], length, block);
        break;
      case Target::kPcmFifo:
        AddPacedWrite(Pacing::kPcm, kDreqPcmTx, "PCM FIFO_A", info, words[kDmaCbSrc], length,
                      block);
        break;
      case Target::kUnknown:
        Malformed("unknown destination " + Hex32(words[kDmaCbDst]), block);
    }
    return words[kDmaCbNext];
  }

  const volatile uint8_t* Source(uint32_t src, uint32_t bytes, uint32_t block) const {
    const std::optional<uint64_t> phys = memory_.BusToPhys(src);
    const volatile uint8_t* p = phys ? memory_.Bytes(*phys, bytes) : nullptr;
    if (p == nullptr) {
      throw ModelError("source outside memory at " + Hex32(src) + " in block at " + Hex32(block));
    }
    return p;
  }

  void AddGpioWrite(RingOp::Kind kind, uint32_t info, uint32_t src, uint32_t count,
                    uint32_t block) {
    // Set and clear ops carry no steps, so a GPIO write that had to wait could not be represented.
    if ((info & kDmaTiDestDreq) != 0) {
      Malformed("GPIO write waits for a data request (TI " + Hex32(info) + ")", block);
    }
    // With a single word the increment has no effect on where the data lands, so the flag is
    // tolerated then.
    if (count > 1 && (info & kDmaTiDestInc) != 0) {
      Malformed("incrementing write runs past the GPIO register", block);
    }
    if (src % sizeof(uint32_t) != 0) {
      Malformed("mask word " + Hex32(src) + " not 4-byte aligned", block);
    }
    // Without source increment the same word is written count times, so reading it once gives the
    // same mask and needs only 4 bytes of valid source.
    const bool srcInc = (info & kDmaTiSrcInc) != 0;
    const uint32_t words = srcInc ? count : 1;
    const volatile uint8_t* p = Source(src, words * sizeof(uint32_t), block);
    // Writing several words to one set or clear register sets or clears their union.
    uint32_t mask = 0;
    // For example, source words 0x10 and 0x01 give one op with mask 0x11.
    for (uint32_t i = 0; i < words; ++i) {
      mask |= LoadWord(p + i * sizeof(uint32_t));
    }
    ring_.ops.push_back(RingOp{kind, mask});
  }

  void AddPacedWrite(Pacing pacing, uint32_t dreq, const char* fifo, uint32_t info, uint32_t src,
                     uint32_t length, uint32_t block) {
    if ((info & kDmaTiDestDreq) == 0 || (info & kDmaTiPermapMask) != DmaTiPermap(dreq)) {
      Malformed(std::string("write to ") + fifo + " not paced by DREQ " + std::to_string(dreq) +
                    " (TI " + Hex32(info) + ")",
                block);
    }
    // The steps test lets the first paced write choose the pacing; without it the default kPwm
    // would reject every PCM ring.
    if (ring_.steps != 0 && pacing != ring_.pacing) {
      Malformed("ring paced by both PWM and PCM", block);
    }
    // The returned pointer is dropped on purpose: the source must lie in memory, but the FIFO data
    // does not affect the ops.
    Source(src, (info & kDmaTiSrcInc) != 0 ? length : sizeof(uint32_t), block);
    ring_.pacing = pacing;
    const uint32_t steps = length / sizeof(uint32_t);
    // Tested before adding, so ring_.steps never exceeds the limit. One block adds at most 65536 /
    // 4 = 16384 steps.
    if (ring_.steps + steps > kMaxRingSteps) {
      Malformed("more than " + std::to_string(kMaxRingSteps) + " steps", block);
    }
    ring_.steps += steps;
    ring_.ops.push_back(RingOp{RingOp::Kind::kSteps, steps});
  }

  const MemoryView& memory_;
  const BoardProfile& board_;
  Ring ring_;
};

}  // namespace

Ring ReadRing(const MemoryView& memory, uint32_t firstBlock) {
  return RingReader(memory, firstBlock).Read();
}

}  // namespace qnhwsim::dma
