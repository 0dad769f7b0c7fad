// Parsing dma-* commands and formatting their replies.
#include "dma/dma_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dma/dma_registers.h"
#include "dma/model_error.h"

namespace qnhwsim::dma {
namespace {

// Parses the words of the dma-* commands, queries the DmaModel or the OutputFollower and formats
// one-line replies. For dma-status and dma-wave, bad input and model failures both travel as
// ModelError to RunDmaCommand, which turns them into an "error" reply; RunLevelCommand builds its
// error replies itself. The level functions must advance the follower before they read it, so they
// change its state, while the others work on a const model. The exit report reuses the status
// reply's format.
constexpr const char* kStatusUsage = "usage: dma-status CH";
constexpr const char* kWaveUsage = "usage: dma-wave CH [GPIO [high|low]]";
constexpr const char* kLevelUsage = "usage: dma-level GPIO";

// Decimal or 0x hex, the whole word.
std::optional<unsigned long> ParseNumber(const std::string& word) {
  // strtoul would accept a sign and turn "-1" into a huge value, so signed words are refused
  // first.
  if (word.empty() || word[0] == '-' || word[0] == '+') {
    return std::nullopt;
  }
  // The base is chosen here because automatic detection would read "010" as octal 8; this gives
  // 10. A bare "0x" is parsed as decimal, stops at the x and is rejected.
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  // strtoul sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(word.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == word.c_str() || *end != '\0') {
    return std::nullopt;
  }
  return value;
}

int ParseChannel(const std::string& word) {
  const std::optional<unsigned long> channel = ParseNumber(word);
  // The range is tested before the cast, so a value too large for int cannot wrap into a valid
  // channel.
  if (!channel || *channel >= static_cast<unsigned long>(kDmaChannelCount)) {
    throw ModelError("bad channel " + word + " (0 to 15)");
  }
  return static_cast<int>(*channel);
}

const char* PacingName(Pacing pacing) {
  return pacing == Pacing::kPwm ? "pwm" : "pcm";
}

// DmaReportLines cuts the first three characters off this reply, so it must keep starting with "ok
// ".
std::string StatusReply(const ChannelStatus& status) {
  return "ok channel=" + std::to_string(status.channel) +
         " active=" + (status.Active() ? "1" : "0") + " state=" + ChannelStateName(status.state) +
         " cs=" + Hex32(status.cs) + " conblk=" + Hex32(status.conblk);
}

std::string TimingFields(const ChannelWave& wave) {
  return "cycle=" + std::to_string(wave.wave.steps) + " us=" + FormatUs(wave.CycleUs()) +
         " step_us=" + FormatUs(wave.stepUs);
}

std::string ChannelReply(const ChannelWave& wave) {
  std::string gpios;
  std::string lines;
  for (unsigned gpio = 0; gpio < kGpioBank0Lines; ++gpio) {
    if (!wave.wave.Drives(gpio)) {
      continue;
    }
    const LineWave& line = wave.wave.lines[gpio];
    gpios += (gpios.empty() ? "" : ",") + std::to_string(gpio);
    lines += " gpio" + std::to_string(gpio) + "=on:" + std::to_string(line.high) +
             ",start:" + std::to_string(line.firstRise) + ",end:" + std::to_string(line.firstFall) +
             ",pulses:" + std::to_string(line.pulses);
  }
  return "ok steps=" + std::to_string(wave.wave.steps) + " step_us=" + FormatUs(wave.stepUs) +
         " cycle_us=" + FormatUs(wave.CycleUs()) + " pacing=" + PacingName(wave.pacing) +
         " blocks=" + std::to_string(wave.blocks) + " gpios=" + (gpios.empty() ? "none" : gpios) +
         lines;
}

std::string LineReply(const ChannelWave& wave, unsigned gpio, bool activeLow) {
  const std::string fsel = " fsel=" + std::to_string(wave.fsel[gpio]);
  // An undriven line has no start, end or pulse fields, but its fsel is still reported.
  if (!wave.wave.Drives(gpio)) {
    return "ok driven=0 " + TimingFields(wave) + fsel;
  }
  const LineWave& line = wave.wave.lines[gpio];
  // Active low swaps the roles of the edges and counts the low steps: with 1000 steps of which 750
  // are high, on is 250 and start is the first fall.
  const size_t on = activeLow ? wave.wave.steps - line.high : line.high;
  const long start = activeLow ? line.firstFall : line.firstRise;
  const long end = activeLow ? line.firstRise : line.firstFall;
  return "ok on=" + std::to_string(on) + " " + TimingFields(wave) +
         " start=" + std::to_string(start) + " end=" + std::to_string(end) +
         " pulses=" + std::to_string(line.pulses) + fsel + " driven=1";
}

std::string Wave(const DmaModel& model, const std::vector<std::string>& words) {
  if (words.size() < 2 || words.size() > 4) {
    throw ModelError(kWaveUsage);
  }
  const int channel = ParseChannel(words[1]);
  if (words.size() == 2) {
    return ChannelReply(model.Wave(channel));
  }
  const std::optional<unsigned long> gpio = ParseNumber(words[2]);
  if (!gpio || *gpio >= kGpioLines) {
    throw ModelError("bad gpio " + words[2] + " (0 to 53)");
  }
  bool activeLow = false;
  // The polarity word is checked before the model is asked for the wave, so a typing error is
  // reported without reading the ring.
  if (words.size() == 4) {
    if (words[3] != "high" && words[3] != "low") {
      throw ModelError(kWaveUsage);
    }
    activeLow = words[3] == "low";
  }
  return LineReply(model.Wave(channel), static_cast<unsigned>(*gpio), activeLow);
}

}  // namespace

std::string FormatUs(double us) {
  const double whole = std::round(us);
  // The tolerance hides floating-point noise: 19999.9999999 prints as 20000.
  const bool exact = std::fabs(us - whole) < 1e-6;
  char text[64];
  // A very large value can need more than 63 characters; the length test then returns "nan"
  // instead of a truncated number.
  const int len = std::snprintf(text, sizeof(text), exact ? "%.0f" : "%.3f", exact ? whole : us);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(text)) {
    return "nan";
  }
  std::string result = text;
  // Whole numbers must leave before the zeros are stripped, or "100" would become "1".
  if (exact) {
    return result;
  }
  // The decimal point stops this loop, so zeros of the integer part survive: "10.500" becomes
  // "10.5", and "10.000" becomes "10." and then "10".
  while (result.back() == '0') {
    result.pop_back();
  }
  if (result.back() == '.') {
    result.pop_back();
  }
  return result;
}

std::optional<std::string> RunDmaCommand(const DmaModel& model,
                                         const std::vector<std::string>& words) {
  // dma-level also gets nullopt here, since RunLevelCommand answers it.
  if (words.empty() || (words[0] != "dma-status" && words[0] != "dma-wave")) {
    return std::nullopt;
  }
  try {
    if (words[0] == "dma-status") {
      if (words.size() != 2) {
        throw ModelError(kStatusUsage);
      }
      return StatusReply(model.Status(ParseChannel(words[1])));
    }
    return Wave(model, words);
  } catch (const ModelError& error) {
    return std::string("error ") + error.what();
  }
}

std::optional<std::string> RunLevelCommand(OutputFollower& follower,
                                           const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "dma-level") {
    return std::nullopt;
  }
  if (words.size() != 2) {
    return std::string("error ") + kLevelUsage;
  }
  const std::optional<unsigned long> gpio = ParseNumber(words[1]);
  if (!gpio || *gpio >= kGpioLines) {
    return "error bad gpio " + words[1] + " (0 to 53)";
  }
  // Done after the checks, so a malformed command leaves the follower untouched.
  follower.Advance(OutputFollower::Clock::now());
  const OutputLevel out = follower.Level(static_cast<unsigned>(*gpio));
  return "ok gpio=" + std::to_string(*gpio) + " level=" + (out.level ? "1" : "0") +
         " written=" + (out.written ? "1" : "0") + " fsel=" + std::to_string(out.fsel);
}

std::vector<std::string> LevelReportLines(OutputFollower& follower) {
  // One advance serves the whole list; the loop below only reads levels.
  follower.Advance(OutputFollower::Clock::now());
  std::vector<std::string> lines;
  for (unsigned gpio = 0; gpio < kGpioBank0Lines; ++gpio) {
    const OutputLevel out = follower.Level(gpio);
    if (out.written) {
      lines.push_back("dma-level gpio=" + std::to_string(gpio) +
                      " level=" + (out.level ? "1" : "0") + " fsel=" + std::to_string(out.fsel));
    }
  }
  return lines;
}

std::vector<std::string> DmaReportLines(const DmaModel& model) {
  std::vector<std::string> lines;
  for (int channel = 0; channel < kDmaChannelCount; ++channel) {
    // The try sits inside the loop so that one unreadable channel does not lose the lines of the
    // others.
    try {
      const ChannelStatus status = model.Status(channel);
      if (status.cs != 0 || status.conblk != 0) {
        // substr(3) drops "ok ", giving lines such as "dma-channel channel=5 active=1 ...".
        lines.push_back("dma-channel " + StatusReply(status).substr(3));
      }
    } catch (const ModelError&) {
      // Registers outside this board's memory: nothing to report.
    }
  }
  return lines;
}

}  // namespace qnhwsim::dma
