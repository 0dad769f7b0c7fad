// The software PWM's timing for a bus clock, and the plan of output edges for one cycle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// One cycle is `slots` equal time slots; a channel at level L (0..255) is on for
// round(L * slots / 255) of them, from the start of the cycle. Every edge is one OLAT write,
// so a slot is at least as long as one register write on the wire (29 bit times: start,
// address, register, data, stop, with acknowledges), and never under the kernel's overhead for
// one transfer on a Pi Zero.
struct PwmTiming {
  uint32_t slots = 0;
  uint32_t slotNs = 0;
  uint64_t CycleNs() const { return static_cast<uint64_t>(slots) * slotNs; }
};

inline constexpr uint32_t kPwmSlots = 32;  // the pulse animation's 32 steps, one slot each
inline constexpr uint32_t kPwmSlotBits = 30;
inline constexpr uint32_t kPwmMinSlotNs = 125000;

// 100 kHz: 300 us slots, a 9.6 ms cycle (104 Hz). 400 kHz and faster: 125 us slots, 4 ms (250 Hz).
PwmTiming PwmTimingFor(uint32_t busClockHz);

// Slots a channel at `level` is on.
uint32_t PwmOnSlots(uint8_t level, uint32_t slots);

// From `slot` on, the PWM pins in `on` are lit and the other PWM pins are dark.
struct PwmEdge {
  uint32_t slot = 0;
  uint16_t on = 0;
  bool operator==(const PwmEdge& other) const { return slot == other.slot && on == other.on; }
};

// The edges of one cycle for the pins in `mask` at `levels` (indexed by pin): the first at slot
// 0, then one per distinct partial on-time, in time order; channels that go dark at the same
// slot share one edge. A cycle without partial levels is one edge (a steady output).
std::vector<PwmEdge> PlanPwmCycle(const std::array<uint8_t, 16>& levels, uint16_t mask,
                                  uint32_t slots);
