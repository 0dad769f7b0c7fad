// Turning what the simulator measures on the LED lines back into the colour that was asked for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qn::panel {

// The GPIO board's LED: width in steps of a 2048-step cycle for each colour component, as the
// daemon's gamma table makes them (component / 255, to the power 2.8, times 2047, rounded).
uint32_t GammaWidth(uint8_t component);

// The component whose gamma width is on steps out of cycle steps. Several dark components share
// a width (0 to 13 all give 0); then the one nearest the exact inverse, and 0 for a dark line.
uint8_t ComponentFromWidth(uint32_t on, uint32_t cycle);

// One line of a `dma-wave CH` reply.
struct WaveLine {
  uint32_t on = 0;
  int pulses = 0;
};

struct DmaWave {
  uint32_t steps = 0;
  std::map<int, WaveLine> lines;  // by GPIO number; only the lines the ring drives
};

// Parses "ok steps=2048 ... gpios=4,5,6 gpio4=on:512,start:0,end:512,pulses:1 ..."; nothing
// for an error reply or a malformed one.
std::optional<DmaWave> ParseDmaWave(const std::string& reply);

// One output latch write of the expander, from `mcp-olat-log`: when it ended (microseconds of
// CLOCK_MONOTONIC) and the latch after it.
struct OlatWrite {
  uint64_t us = 0;
  uint16_t olat = 0;
};

// Parses "ok count=N dropped=D writes=T:0xHHHH,T:0xHHHH,..."; nothing for an error reply.
std::optional<std::vector<OlatWrite>> ParseOlatLog(const std::string& reply);

// The share of time each of the pins was high over the whole PWM cycles in writes: from the
// first write to the last one that wrote the same latch again. Nothing when the writes hold no
// whole cycle (a steady output writes nothing).
std::optional<std::vector<double>> PinDuty(const std::vector<OlatWrite>& writes,
                                           const std::vector<int>& pins);

// The `key=value` fields of an "ok" reply; nothing for an error reply.
std::optional<std::map<std::string, std::string>> ReplyFields(const std::string& reply);

// A number field of an "ok" reply, decimal or 0x hexadecimal.
std::optional<uint32_t> NumberField(const std::map<std::string, std::string>& fields,
                                    const std::string& key);

}  // namespace qn::panel
