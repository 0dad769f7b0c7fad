// Control commands of the I2C bus (i2c-...) and of the expander on it (mcp-...).
#include <time.h>

#include <cstdio>
#include <sstream>

#include "core/command_words.h"
#include "i2c/i2c_bus_device.h"

namespace qnhwsim {

namespace {

// The bound `max` is inclusive. On a word that is no number or lies above it, `*value` keeps its
// old content, so callers must check the result first.
bool ParseBounded(const std::string& word, uint64_t max, uint64_t* value) {
  const std::optional<uint64_t> number = ParseNumber(word);
  if (!number || *number > max) {
    return false;
  }
  *value = *number;
  return true;
}

// "0x" and `digits` lower-case hex digits.
std::string Hex(unsigned value, int digits) {
  // `digits` is a minimum width, padded with zeros: 0x1F with 4 digits gives "0x001f". Even a full
  // 32-bit value needs only 11 bytes with its prefix and terminator, so 16 suffice.
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

constexpr const char* kUsageFault =
    "error usage: i2c-fault none|nodevice|nobus|errors-from N|fail-next N";
constexpr int64_t kNsPerUs = 1000;

// Monotonic time, so that setting the system clock cannot distort the elapsed time i2c-load
// reports.
int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool ParsePort(const std::string& word, unsigned* port) {
  if (word == "A" || word == "a" || word == "0") {
    *port = mcp23017::kPortA;
  } else if (word == "B" || word == "b" || word == "1") {
    *port = mcp23017::kPortB;
  } else {
    return false;
  }
  return true;
}

bool ParsePin(const std::string& word, unsigned* pin) {
  uint64_t value = 0;
  if (!ParseBounded(word, mcp23017::kPinCount - 1, &value)) {
    return false;
  }
  *pin = static_cast<unsigned>(value);
  return true;
}

// Every field starts with a space, the pointer included, so callers put "ok" or "mcp" directly in
// front without a separator of their own.
std::string RegisterLine(const Mcp23017Model& chip) {
  std::ostringstream out;
  for (const auto& [name, value] : chip.Registers()) {
    out << ' ' << name << '=' << Hex(value, 2);
  }
  out << " pointer=" << Hex(chip.Pointer(), 2);
  return out.str();
}

}  // namespace

// Returns nullopt for an empty command or a foreign prefix, which is distinct from an "error ..."
// reply to a command of this device. The prefix test needs no state and therefore comes before the
// lock.
std::optional<std::string> I2cBusDevice::Command(const std::vector<std::string>& words) {
  if (words.empty()) {
    return std::nullopt;
  }
  const std::string& name = words[0];
  if (name.rfind("i2c-", 0) != 0 && name.rfind("mcp-", 0) != 0) {
    return std::nullopt;
  }
  // Held for the whole command, so a handler sees no transfer half done. The handlers named
  // ...Locked rely on it and must not take the mutex again, as std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> reply;
  if (name == "i2c-fault") {
    reply = FaultCommandLocked(words);
  } else if (name == "i2c-speed" || name == "i2c-pace" || name == "i2c-load") {
    reply = LoadCommandLocked(words);
  } else if (name == "mcp-olat-log") {
    reply = OlatLogCommandLocked(words);
  } else if (name == "mcp-int-times") {
    reply = IntTimesCommandLocked(words);
  } else if (name == "i2c-stats") {
    reply = "ok transfers=" + std::to_string(transfers_) +
            " failed=" + std::to_string(failedTransfers_) +
            " open=" + std::to_string(slaveOf_.size());
  } else {
    // Unknown names with either prefix also land here, an unknown i2c- name included, and get the
    // handler's closing error reply.
    reply = ChipCommandLocked(words);
  }
  SyncIntLineLocked();
  return reply;
}

// One fault mode is active at a time, and a new one replaces the old. Numbers are parsed before
// anything is assigned, so a usage error leaves the current fault and its counter as they were.
std::string I2cBusDevice::FaultCommandLocked(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[1] == "none") {
    fault_ = Fault::kNone;
  } else if (words.size() == 2 && words[1] == "nodevice") {
    fault_ = Fault::kNoDevice;
  } else if (words.size() == 2 && words[1] == "nobus") {
    fault_ = Fault::kNoBus;
  } else if (words.size() == 3 && words[1] == "errors-from") {
    uint64_t passes = 0;
    if (!ParseBounded(words[2], UINT64_MAX, &passes)) {
      return kUsageFault;
    }
    // N transfers still pass and the ones after them fail: with "errors-from 2" the third transfer
    // is the first to get -EIO, with 0 the very next one does.
    fault_ = Fault::kErrorsFrom;
    passesLeft_ = passes;
  } else if (words.size() == 3 && words[1] == "fail-next") {
    uint64_t count = 0;
    if (!ParseBounded(words[2], UINT64_MAX, &count)) {
      return kUsageFault;
    }
    // The mode stays kFailNext after the count has run down to 0; TransferLocked then lets
    // transfers through as if no fault were set.
    fault_ = Fault::kFailNext;
    failNext_ = count;
  } else {
    return kUsageFault;
  }
  return "ok";
}

std::string I2cBusDevice::LoadCommandLocked(const std::vector<std::string>& words) {
  const std::string& name = words[0];
  if (name == "i2c-speed") {
    uint64_t hz = 0;
    // Without an argument the command only reports the speed. The lower limit also keeps speedHz_
    // away from zero, by which AccountLocked divides.
    if (words.size() == 2 && (!ParseBounded(words[1], 5000000, &hz) || hz < 1000)) {
      return "error usage: i2c-speed [HZ] (1000 to 5000000)";
    }
    if (words.size() > 2) {
      return "error usage: i2c-speed [HZ] (1000 to 5000000)";
    }
    if (words.size() == 2) {
      speedHz_ = static_cast<uint32_t>(hz);
    }
    return "ok speed=" + std::to_string(speedHz_);
  }
  if (name == "i2c-pace") {
    if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
      return "error usage: i2c-pace on|off";
    }
    paced_ = words[1] == "on";
    return "ok paced=" + std::to_string(paced_ ? 1 : 0);
  }
  // i2c-load [reset]
  if (words.size() > 2 || (words.size() == 2 && words[1] != "reset")) {
    return "error usage: i2c-load [reset]";
  }
  const int64_t now = NowNs();
  // Zero means that no measuring window has been opened yet. The first query opens it here and
  // therefore reports elapsed_us=0.
  if (loadSinceNs_ == 0) {
    loadSinceNs_ = now;
  }
  std::string reply =
      "ok speed=" + std::to_string(speedHz_) + " paced=" + std::to_string(paced_ ? 1 : 0) +
      " transfers=" + std::to_string(loadTransfers_) + " bits=" + std::to_string(loadBits_) +
      " bus_us=" + std::to_string(loadBusNs_ / kNsPerUs) +
      " elapsed_us=" + std::to_string((now - loadSinceNs_) / kNsPerUs);
  // The reply is already built, so "reset" returns the figures of the window it closes. The new
  // window starts at the same `now`, which leaves no gap between the two.
  if (words.size() == 2) {
    loadTransfers_ = 0;
    loadBits_ = 0;
    loadBusNs_ = 0;
    loadSinceNs_ = now;
  }
  return reply;
}

std::string I2cBusDevice::OlatLogCommandLocked(const std::vector<std::string>& words) {
  if (words.size() == 2 && (words[1] == "on" || words[1] == "off" || words[1] == "clear")) {
    // Clearing drops the entries and the dropped count but leaves recording on or off as it was;
    // switching it on or off in turn keeps the entries.
    if (words[1] == "clear") {
      olatLog_.clear();
      olatDropped_ = 0;
    } else {
      olatLogOn_ = words[1] == "on";
    }
    return "ok";
  }
  if (words.size() != 1) {
    return "error usage: mcp-olat-log [on|off|clear]";
  }
  std::string reply = "ok count=" + std::to_string(olatLog_.size()) +
                      " dropped=" + std::to_string(olatDropped_) + " writes=";
  bool first = true;
  // Entries come out oldest first as microseconds and latch value, joined by commas without
  // spaces. One ending at 5000000 ns with OLAT 0x7000 reads "5000:0x7000".
  for (const auto& [ns, olat] : olatLog_) {
    reply += (first ? "" : ",") + std::to_string(ns / kNsPerUs) + ":" + Hex(olat, 4);
    first = false;
  }
  return reply;
}

std::string I2cBusDevice::IntTimesCommandLocked(const std::vector<std::string>& words) {
  if (words.size() > 2 || (words.size() == 2 && words[1] != "reset")) {
    return "error usage: mcp-int-times [reset]";
  }
  std::string reply = "ok falls=" + std::to_string(falls_) +
                      " pending=" + std::to_string(fallServiced_ ? 0 : 1) +
                      " last_service_us=" + std::to_string(lastServiceNs_ / kNsPerUs) +
                      " max_service_us=" + std::to_string(maxServiceNs_ / kNsPerUs) +
                      " last_clear_us=" + std::to_string(lastClearNs_ / kNsPerUs) +
                      " max_clear_us=" + std::to_string(maxClearNs_ / kNsPerUs);
  // Only the figures are zeroed, after the reply has been built from them. The time of the last
  // fall and its serviced and cleared flags stay, so an interrupt that is pending now is still
  // timed when it is served.
  if (words.size() == 2) {
    falls_ = 0;
    lastServiceNs_ = maxServiceNs_ = lastClearNs_ = maxClearNs_ = 0;
  }
  return reply;
}

std::optional<std::string> I2cBusDevice::ChipCommandLocked(const std::vector<std::string>& words) {
  const std::string& name = words[0];
  if (name == "mcp-press" || name == "mcp-pin") {
    // PIN LEVEL pairs, applied in order within the one command (mcp-press takes several): a
    // burst of changes faster than any program can read the chip.
    const bool press = name == "mcp-press";
    const char* usage =
        press ? "error usage: mcp-press PIN 0|1 [PIN 0|1 ...]" : "error usage: mcp-pin PIN 0|1|z";
    // The command name plus whole pairs makes an odd number of words: 3 or 5 are accepted, 4 is
    // not. mcp-pin takes exactly one pair.
    if (words.size() < 3 || words.size() % 2 == 0 || (!press && words.size() != 3)) {
      return usage;
    }
    // All pairs are parsed before the first one is applied, so a mistake in a later pair leaves
    // the chip untouched.
    std::vector<std::pair<unsigned, PinDrive>> changes;
    for (size_t i = 1; i + 1 < words.size(); i += 2) {
      unsigned pin = 0;
      if (!ParsePin(words[i], &pin)) {
        return usage;
      }
      const std::string& level = words[i + 1];
      PinDrive drive = PinDrive::kFloat;
      if (press && (level == "1" || level == "0")) {
        // A button closes its pin to ground; released, the pin floats.
        drive = level == "1" ? PinDrive::kLow : PinDrive::kFloat;
      } else if (!press && (level == "0" || level == "1" || level == "z")) {
        drive = level == "z" ? PinDrive::kFloat : level == "1" ? PinDrive::kHigh : PinDrive::kLow;
      } else {
        return usage;
      }
      changes.emplace_back(pin, drive);
    }
    for (const auto& [pin, drive] : changes) {
      chip_.DrivePin(pin, drive);
    }
    return "ok";
  }
  if (name == "mcp-input") {
    unsigned port = 0;
    uint64_t levels = 0;
    if (words.size() != 3 || !ParsePort(words[1], &port)) {
      return "error usage: mcp-input A|B VALUE|z";
    }
    if (words[2] == "z") {
      chip_.FloatPort(port);
    } else if (ParseBounded(words[2], 0xFF, &levels)) {
      chip_.DrivePort(port, static_cast<uint8_t>(levels));
    } else {
      return "error usage: mcp-input A|B VALUE|z";
    }
    return "ok";
  }
  if (name == "mcp-write") {
    // As a bus write, without counting as a transfer: address, then data.
    std::vector<uint8_t> bytes;
    uint64_t value = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      if (!ParseBounded(words[i], 0xFF, &value)) {
        return "error usage: mcp-write ADDR VALUE...";
      }
      bytes.push_back(static_cast<uint8_t>(value));
    }
    // At least one data byte must follow the address; an address alone is what mcp-read sends to
    // place the pointer.
    if (bytes.size() < 2) {
      return "error usage: mcp-write ADDR VALUE...";
    }
    // This goes to the chip directly rather than through Transfer, so an injected fault does not
    // stop it and the OLAT record does not show it.
    chip_.WriteMessage(bytes.data(), bytes.size());
    return "ok";
  }
  if (name == "mcp-read") {
    // As a bus read from ADDR, with its side effects (reading GPIO or INTCAP clears).
    uint64_t address = 0;
    // The default for a missing COUNT. An explicit 0 is refused, because the reply below takes
    // bytes[0].
    uint64_t count = 1;
    if ((words.size() != 2 && words.size() != 3) || !ParseBounded(words[1], 0xFF, &address) ||
        (words.size() == 3 && (!ParseBounded(words[2], 0xFF, &count) || count == 0))) {
      return "error usage: mcp-read ADDR [COUNT]";
    }
    const uint8_t start = static_cast<uint8_t>(address);
    // A message with nothing but the address sets the register pointer from which the following
    // read starts.
    chip_.WriteMessage(&start, 1);
    std::vector<uint8_t> bytes(count);
    chip_.ReadMessage(bytes.data(), bytes.size());
    // `value` repeats the first byte, so that a reader of a single register need not split the
    // list in `bytes`.
    std::string reply = "ok value=" + Hex(bytes[0], 2) + " bytes=";
    for (size_t i = 0; i < bytes.size(); ++i) {
      reply += (i == 0 ? "" : ",") + Hex(bytes[i], 2);
    }
    return reply;
  }
  if (name == "mcp-output") {
    const uint16_t outputs = chip_.OutputMask();
    // `levels` is cut down to the pins that are outputs, while `pins` shows all of them: with
    // outputs=0x0ff0 and pins=0x00ff, levels is 0x00f0.
    return "ok olat=" + Hex(chip_.Olat(), 4) + " outputs=" + Hex(outputs, 4) +
           " levels=" + Hex(chip_.PinLevels() & outputs, 4) + " pins=" + Hex(chip_.PinLevels(), 4);
  }
  if (name == "mcp-int") {
    return "ok inta=" + std::to_string(chip_.IntALevel()) +
           " intb=" + std::to_string(chip_.IntBLevel()) + " intf=" + Hex(chip_.Intf(), 4) +
           " intcap=" + Hex(chip_.Intcap(), 4);
  }
  if (name == "mcp-regs") {
    return "ok" + RegisterLine(chip_);
  }
  if (name == "mcp-reset") {
    // Only the chip is reset. The bus side, such as the fault, the speed, the counters and the
    // OLAT record, keeps its state.
    chip_.Reset();
    return "ok";
  }
  return "error unknown command " + name;
}

// Takes the mutex itself, so it must not be called with the lock held. One lock over all three
// lines makes them describe the same moment.
std::vector<std::string> I2cBusDevice::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint16_t outputs = chip_.OutputMask();
  return {"i2c transfers=" + std::to_string(transfers_) + " failed=" +
              std::to_string(failedTransfers_) + " open=" + std::to_string(slaveOf_.size()),
          "mcp olat=" + Hex(chip_.Olat(), 4) + " outputs=" + Hex(outputs, 4) +
              " levels=" + Hex(chip_.PinLevels() & outputs, 4),
          "mcp" + RegisterLine(chip_)};
}

}  // namespace qnhwsim
