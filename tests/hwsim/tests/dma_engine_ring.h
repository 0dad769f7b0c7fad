// Test helper that lays out masks, a control-block ring and pacing registers the way the PWM engine
// does.
#pragma once

#include <cstdint>
#include <map>

#include "dma_fake_memory.h"

namespace qnhwsim::dma::testing {

// Values the engine writes, spelled out here rather than taken from the model.
constexpr uint32_t kTiGpioWrite = 0x04000008;
constexpr uint32_t kTiPacedPwm = 0x04050048;
constexpr uint32_t kTiPacedPcm = 0x04020048;
constexpr uint32_t kBusGpset0 = 0x7E20001C;
constexpr uint32_t kBusGpclr0 = 0x7E200028;
constexpr uint32_t kBusPwmFif1 = 0x7E20C018;
constexpr uint32_t kBusPcmFifoA = 0x7E203004;
constexpr uint32_t kCsRunning = 0x10880001;
constexpr uint32_t kCsReset = 0x80000000;
constexpr int kSlots = 12;

enum class EnginePacing { kPwm, kPcm };

struct EngineRingConfig {
  int steps = 2048;
  EnginePacing pacing = EnginePacing::kPwm;
  bool invert = false;
  uint32_t blockOffset = 0x2000;  // page-aligned offset of the block in RAM
};

// Offset of a DMA channel's registers from the peripheral base.
inline uint32_t ChannelRegisterOffset(int channel) {
  return channel == 15 ? 0xE05000 : 0x7000 + 0x100 * static_cast<uint32_t>(channel);
}

// Memory: FakeMemory, or anything with its Poke, Peek, PokeRegister, RamPhys,
// RamBus and Board members.
template <class Memory>
class EngineRing {
 public:
  EngineRing(Memory& memory, EngineRingConfig config) : memory_(memory), config_(config) {
    Build();
  }

  int Steps() const { return config_.steps; }
  int Blocks() const { return 2 * config_.steps + kSlots; }
  int SlotStart(int slot) const { return slot * (config_.steps / kSlots); }

  uint32_t FirstBlockBus() const { return BlockBus(0); }
  uint32_t BlockBus(int index) const { return memory_.RamBus(CbOffset(index)); }
  uint64_t BlockPhys(int index) const { return memory_.RamPhys(CbOffset(index)); }
  uint32_t BlockWord(int index, int word) const {
    return memory_.Peek(BlockPhys(index) + 4 * word);
  }
  void SetBlockWord(int index, int word, uint32_t value) {
    memory_.Poke(BlockPhys(index) + 4 * word, value);
  }

  // A pin enters a slot: its bit joins every clear mask (it is held off).
  void AddPin(int slot, unsigned gpio) {
    pins_[slot] = Pin{gpio, 0};
    for (int i = 0; i < config_.steps; ++i) {
      OrClearMask(i, Bit(gpio));
    }
  }

  // Moves the slot's pin to `width` steps, editing one mask word at a time.
  void SetWidth(int slot, int width) {
    Pin& pin = pins_.at(slot);
    const int n = config_.steps;
    const int s = SlotStart(slot);
    for (int i = width - 1; i >= pin.width; --i) {
      AndClearMask((s + i) % n, ~Bit(pin.gpio));
    }
    for (int i = width; i < pin.width; ++i) {
      OrClearMask((s + i) % n, Bit(pin.gpio));
    }
    pin.width = width;
    memory_.Poke(SetMaskPhys(slot), width != 0 ? Bit(pin.gpio) : 0);
  }

  // The slot's pin leaves every clear mask (the controller stops writing it).
  void RemovePin(int slot) {
    const unsigned gpio = pins_.at(slot).gpio;
    for (int i = 0; i < config_.steps; ++i) {
      AndClearMask(i, ~Bit(gpio));
    }
    memory_.Poke(SetMaskPhys(slot), 0);
    pins_.erase(slot);
  }

  // The final register values of the engine's pacing setup, for a step of `stepUs`.
  void StartPacing(int stepUs) {
    const uint32_t divisor = 0x5A000000 | (memory_.Board().plldMhz << 12);
    if (config_.pacing == EnginePacing::kPwm) {
      memory_.PokeRegister(0x1010A0, 0x5A000016);
      memory_.PokeRegister(0x1010A4, divisor);
      memory_.PokeRegister(0x20C010, static_cast<uint32_t>(stepUs));
      memory_.PokeRegister(0x20C008, 0x80000F0F);
      memory_.PokeRegister(0x20C000, 0x21);
    } else {
      memory_.PokeRegister(0x101098, 0x5A000016);
      memory_.PokeRegister(0x10109C, divisor);
      memory_.PokeRegister(0x203010, 0x40000000);
      memory_.PokeRegister(0x203008, static_cast<uint32_t>(stepUs - 1) << 10);
      memory_.PokeRegister(0x203014, 0x40004000);
      memory_.PokeRegister(0x203000, 0x1 | 0x18 | 0x200 | 0x4);
    }
  }

  void StartChannel(int channel) {
    memory_.PokeRegister(ChannelRegisterOffset(channel) + 0x04, FirstBlockBus());
    memory_.PokeRegister(ChannelRegisterOffset(channel), kCsRunning);
  }

  void ResetChannel(int channel) { memory_.PokeRegister(ChannelRegisterOffset(channel), kCsReset); }

 private:
  struct Pin {
    unsigned gpio;
    int width;
  };

  static uint32_t Bit(unsigned gpio) { return gpio < 32 ? 1u << gpio : 0; }

  uint32_t CbOffset(int index) const {
    const uint32_t ringWord = static_cast<uint32_t>(config_.steps + 19) & ~7u;
    return config_.blockOffset + 4 * ringWord + 32 * static_cast<uint32_t>(index);
  }
  uint64_t ClearMaskPhys(int step) const {
    return memory_.RamPhys(config_.blockOffset + 4 * static_cast<uint32_t>(step));
  }
  uint64_t SetMaskPhys(int slot) const { return ClearMaskPhys(config_.steps + slot); }
  uint32_t ClearMaskBus(int step) const {
    return memory_.RamBus(config_.blockOffset + 4 * static_cast<uint32_t>(step));
  }
  uint32_t SetMaskBus(int slot) const { return ClearMaskBus(config_.steps + slot); }

  void OrClearMask(int step, uint32_t bits) {
    memory_.Poke(ClearMaskPhys(step), memory_.Peek(ClearMaskPhys(step)) | bits);
  }
  void AndClearMask(int step, uint32_t bits) {
    memory_.Poke(ClearMaskPhys(step), memory_.Peek(ClearMaskPhys(step)) & bits);
  }

  void WriteBlock(int index, uint32_t info, uint32_t src, uint32_t dst) {
    const uint32_t words[8] = {info, src, dst, 4, 0, BlockBus(index + 1), 0, 0};
    for (int w = 0; w < 8; ++w) {
      SetBlockWord(index, w, words[w]);
    }
  }

  void Build() {
    const uint32_t gpioClear = config_.invert ? kBusGpset0 : kBusGpclr0;
    const uint32_t gpioSet = config_.invert ? kBusGpclr0 : kBusGpset0;
    const bool pwm = config_.pacing == EnginePacing::kPwm;
    const uint32_t fifo = pwm ? kBusPwmFif1 : kBusPcmFifoA;
    const uint32_t paced = pwm ? kTiPacedPwm : kTiPacedPcm;
    for (int i = 0; i < config_.steps + kSlots; ++i) {
      memory_.Poke(ClearMaskPhys(i), 0);
    }
    int index = 0;
    int slot = 0;
    for (int i = 0; i < config_.steps; ++i) {
      WriteBlock(index++, kTiGpioWrite, ClearMaskBus(i), gpioClear);
      if (slot < kSlots && i == SlotStart(slot)) {
        WriteBlock(index++, kTiGpioWrite, SetMaskBus(slot), gpioSet);
        ++slot;
      }
      WriteBlock(index++, paced, ClearMaskBus(0), fifo);
    }
    SetBlockWord(index - 1, 5, FirstBlockBus());
  }

  Memory& memory_;
  EngineRingConfig config_;
  std::map<int, Pin> pins_;
};

}  // namespace qnhwsim::dma::testing
