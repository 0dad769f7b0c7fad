// The software PWM's slot timing and the per-cycle edge plan.
#include "mcp23017/pwm_plan.h"

#include <algorithm>

// Turns a bus clock and a table of levels into the timing and the output edges of one PWM cycle.
// Each level becomes a count of on-slots; lit pins rise together at slot 0 and fall at the end of
// their own count. A slot covers its bits on the wire but at least kPwmMinSlotNs: 400 kHz gives
// 75000 ns, raised to 125000. A clock of 0 counts as 100 kHz.
PwmTiming PwmTimingFor(uint32_t busClockHz) {
  const uint32_t hz = busClockHz == 0 ? 100000 : busClockHz;
  const uint64_t wireNs = static_cast<uint64_t>(kPwmSlotBits) * 1000000000ULL / hz;
  PwmTiming timing;
  timing.slots = kPwmSlots;
  timing.slotNs = static_cast<uint32_t>(std::max<uint64_t>(wireNs, kPwmMinSlotNs));
  return timing;
}

// Adding 127 before dividing rounds to nearest: with 32 slots, levels 1 to 3 give 0 and stay dark,
// 4 gives 1, and 252 upward gives all 32.
uint32_t PwmOnSlots(uint8_t level, uint32_t slots) {
  return (static_cast<uint32_t>(level) * slots + 127) / 255;
}

std::vector<PwmEdge> PlanPwmCycle(const std::array<uint8_t, 16>& levels, uint16_t mask,
                                  uint32_t slots) {
  std::array<uint32_t, 16> onSlots{};
  uint16_t lit = 0;
  for (unsigned pin = 0; pin < levels.size(); ++pin) {
    if ((mask & (1u << pin)) == 0) {
      continue;
    }
    onSlots[pin] = PwmOnSlots(levels[pin], slots);
    if (onSlots[pin] > 0) {
      lit |= static_cast<uint16_t>(1u << pin);
    }
  }
  std::vector<PwmEdge> edges{{0, lit}};
  std::vector<uint32_t> ends;
  for (unsigned pin = 0; pin < levels.size(); ++pin) {
    if ((lit & (1u << pin)) != 0 && onSlots[pin] < slots) {
      ends.push_back(onSlots[pin]);
    }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  for (uint32_t end : ends) {
    // Each edge starts from the one before, so pins already dark stay dark. Levels 64 and 128 end
    // at slots 8 and 16: both lit, then the second alone, then none.
    uint16_t on = edges.back().on;
    for (unsigned pin = 0; pin < levels.size(); ++pin) {
      if ((lit & (1u << pin)) != 0 && onSlots[pin] == end) {
        on &= static_cast<uint16_t>(~(1u << pin));
      }
    }
    edges.push_back({end, on});
  }
  return edges;
}
