// Turning what the simulator measures on the LED lines back into the colour that was asked for.
#include "ledcolor.h"

#include "boards/led_gamma.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace qn::panel {

namespace {

// Accepts a whole 32-bit number or nothing; value is written only on success.
bool ParseUnsigned(const std::string& text, uint32_t& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose: 0x reads as hexadecimal, a bare leading 0 as octal.
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  // strtoul accepts a minus sign and wraps the result, hence the separate test for it; the range
  // test matters where unsigned long has 64 bits.
  if (end == nullptr || *end != '\0' || parsed > 0xffffffffUL || text[0] == '-')
    return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

uint32_t GammaWidth(uint8_t component) {
  return LedGammaWidth(component);
}

// Searches all 256 components instead of trusting the inverse power, because rounding makes dark
// components share a width. With the header's formula, width 1 belongs to 14 through 19; the exact
// inverse is about 16.7, so 17 is returned.
uint8_t ComponentFromWidth(uint32_t on, uint32_t cycle) {
  // Also keeps a zero cycle length out of the division below.
  if (cycle == 0 || on == 0)
    return 0;
  // Widths of another cycle length are scaled to the daemon's 2048 steps.
  const double width =
      cycle == kLedCycleSteps ? on : static_cast<double>(on) * kLedCycleSteps / cycle;
  // The width is capped at full, so the inverse stays within 255; it only settles ties in the
  // loop.
  const double exact =
      255.0 * std::pow(std::min(width, static_cast<double>(kLedFullWidth)) / kLedFullWidth,
                       1.0 / kLedGammaExponent);
  int best = 0;
  double bestDistance = 1e9;
  // Prefer components whose table width equals the measured one; among them the nearest to the
  // exact inverse. Without an equal width, the nearest width wins.
  double bestWidthDistance = 1e9;
  for (int i = 0; i < 256; ++i) {
    const double widthDistance = std::fabs(LedGammaWidth(static_cast<uint8_t>(i)) - width);
    const double distance = std::fabs(i - exact);
    if (widthDistance < bestWidthDistance ||
        (widthDistance == bestWidthDistance && distance < bestDistance)) {
      best = i;
      bestWidthDistance = widthDistance;
      bestDistance = distance;
    }
  }
  return static_cast<uint8_t>(best);
}

// The first word must be exactly "ok". Later words split at their first '='; words without one are
// ignored, and a repeated key keeps its last value.
std::optional<std::map<std::string, std::string>> ReplyFields(const std::string& reply) {
  std::istringstream words(reply);
  std::string word;
  if (!(words >> word) || word != "ok")
    return std::nullopt;
  std::map<std::string, std::string> fields;
  while (words >> word) {
    const auto eq = word.find('=');
    if (eq != std::string::npos)
      fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

// A missing key and an unreadable number give the same empty result, so callers cannot tell them
// apart.
std::optional<uint32_t> NumberField(const std::map<std::string, std::string>& fields,
                                    const std::string& key) {
  const auto found = fields.find(key);
  uint32_t value = 0;
  if (found == fields.end() || !ParseUnsigned(found->second, value))
    return std::nullopt;
  return value;
}

std::optional<std::vector<OlatWrite>> ParseOlatLog(const std::string& reply) {
  const auto fields = ReplyFields(reply);
  if (!fields)
    return std::nullopt;
  const auto found = fields->find("writes");
  std::vector<OlatWrite> writes;
  // A reply with a count but no writes field is a valid empty log; without either it is not a log
  // reply.
  if (found == fields->end())
    return fields->count("count") ? std::optional(writes) : std::nullopt;
  std::istringstream parts(found->second);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const auto colon = part.find(':');
    uint32_t latch = 0;
    // The latch has 16 bits, so a larger value rejects the whole reply, not just this entry.
    // "1200:0x00ff" becomes time 1200 and latch 255.
    if (colon == std::string::npos || !ParseUnsigned(part.substr(colon + 1), latch) ||
        latch > 0xffff)
      return std::nullopt;
    char* end = nullptr;
    const std::string time = part.substr(0, colon);
    // Parsed as 64 bits rather than with ParseUnsigned: microseconds outgrow 32 bits after about
    // 71 minutes.
    const unsigned long long us = std::strtoull(time.c_str(), &end, 10);
    if (time.empty() || end == nullptr || *end != '\0')
      return std::nullopt;
    writes.push_back({us, static_cast<uint16_t>(latch)});
  }
  return writes;
}

// For writes 0:0x1, 300:0x0, 1000:0x1, pin 0 is high for 300 of 1000 microseconds, a duty of 0.3.
// Pins are bit numbers of the 16-bit latch.
std::optional<std::vector<double>> PinDuty(const std::vector<OlatWrite>& writes,
                                           const std::vector<int>& pins) {
  size_t last = 0;
  // Runs from the last index down to 1; the test before the decrement also ends it at once for
  // zero or one write.
  for (size_t i = writes.size(); i-- > 1;) {
    if (writes[i].olat == writes[0].olat) {
      last = i;
      break;
    }
  }
  // last == 0 means no repeat was found and, tested first, keeps an empty vector from being
  // indexed. The time test rules out a zero or negative span.
  if (last == 0 || writes[last].us <= writes[0].us)
    return std::nullopt;
  const double span = static_cast<double>(writes[last].us - writes[0].us);
  std::vector<double> duty;
  for (int pin : pins) {
    uint64_t high = 0;
    // A latch value holds until the next write, so the write at last only closes the final
    // interval.
    for (size_t i = 0; i < last; ++i) {
      if ((writes[i].olat >> pin) & 1U)
        high += writes[i + 1].us - writes[i].us;
    }
    duty.push_back(static_cast<double>(high) / span);
  }
  return duty;
}

std::optional<DmaWave> ParseDmaWave(const std::string& reply) {
  const auto fields = ReplyFields(reply);
  if (!fields)
    return std::nullopt;
  const auto steps = NumberField(*fields, "steps");
  if (!steps)
    return std::nullopt;
  DmaWave wave;
  wave.steps = *steps;
  for (const auto& [key, value] : *fields) {
    // "gpios" is the list of lines, not a line of its own, and would fail the number parse below.
    if (key.size() <= 4 || key.compare(0, 4, "gpio") != 0 || key == "gpios")
      continue;
    uint32_t gpio = 0;
    if (!ParseUnsigned(key.substr(4), gpio))
      return std::nullopt;
    WaveLine line;
    bool haveOn = false;
    std::istringstream parts(value);
    std::string part;
    while (std::getline(parts, part, ',')) {
      const auto colon = part.find(':');
      if (colon == std::string::npos)
        return std::nullopt;
      const std::string name = part.substr(0, colon);
      const std::string number = part.substr(colon + 1);
      if (name == "on") {
        if (!ParseUnsigned(number, line.on))
          return std::nullopt;
        haveOn = true;
      } else if (name == "pulses") {
        // pulses is informative: unreadable text gives 0 here, while a bad "on" rejects the reply.
        // Other names, such as start and end, are skipped.
        line.pulses = std::atoi(number.c_str());
      }
    }
    // One line without its width makes the whole reply unusable, so a caller never mistakes it for
    // a dark line.
    if (!haveOn)
      return std::nullopt;
    wave.lines[static_cast<int>(gpio)] = line;
  }
  return wave;
}

}  // namespace qn::panel
