// Register-level model of one MCP23017.
#include "i2c/mcp23017_model.h"

namespace qnhwsim {

using mcp23017::Kind;

namespace {

// Simulates the expander's registers, pins and interrupt logic behind a byte-level bus interface.
// Bus messages move the shared address pointer and go through Decode to a register kind and port.
// Changes to registers or to the outside drive end in Evaluate, which compares the fresh GPIO
// value with lastValue or DEFVAL and latches INTF and INTCAP. The INT pin levels and 16-bit words
// are computed on demand from that state. IOCON is shared by both ports and decides the address
// mapping, how the pointer advances and how the INT pins behave.
uint16_t Word(uint8_t portA, uint8_t portB) {
  return static_cast<uint16_t>(portA | (portB << mcp23017::kPinsPerPort));
}

}  // namespace

Mcp23017Model::Mcp23017Model() {
  Reset();
}

void Mcp23017Model::Reset() {
  for (Port& port : ports_) {
    const uint8_t drivenMask = port.drivenMask;
    const uint8_t drivenLevel = port.drivenLevel;
    port = Port{};
    port.drivenMask = drivenMask;
    port.drivenLevel = drivenLevel;
  }
  iocon_ = 0;
  pointer_ = 0;
  // Seeds lastValue from the pins as they stand, since their outside drive survived. Left at 0, a
  // pin held high would count as a change if enabling its interrupt were the first write.
  for (unsigned p = 0; p < mcp23017::kPortCount; ++p) {
    ports_[p].lastValue = GpioValue(p);
  }
}

// With BANK 0, 0x13 gives kind 9 (GPIO) of port 1. With BANK 1, 0x19 gives the same through 0x19 -
// 0x10 = 9, while 0x0B to 0x0F and addresses above 0x1A are rejected. On false, *kind is left
// unwritten.
bool Mcp23017Model::Decode(uint8_t address, Kind* kind, unsigned* port) const {
  unsigned index = 0;
  if ((iocon_ & mcp23017::kIoconBank) == 0) {
    if (address > mcp23017::kBank0LastAddress) {
      return false;
    }
    index = address / mcp23017::kPortCount;
    *port = address % mcp23017::kPortCount;
  } else {
    *port = address >= mcp23017::kBank1PortBOffset ? mcp23017::kPortB : mcp23017::kPortA;
    index = address - (*port == mcp23017::kPortB ? mcp23017::kBank1PortBOffset : 0);
    if (index >= mcp23017::kKindCount) {
      return false;
    }
  }
  *kind = static_cast<Kind>(index);
  return true;
}

void Mcp23017Model::AdvancePointer() {
  const bool bank1 = (iocon_ & mcp23017::kIoconBank) != 0;
  if ((iocon_ & mcp23017::kIoconSeqop) != 0) {
    // Byte mode: BANK 0 toggles within the A/B pair, BANK 1 stays put.
    if (!bank1) {
      pointer_ ^= 1;
    }
    return;
  }
  if (!bank1) {
    // The test is for equality, so a pointer loaded above 0x15 counts on through the unused
    // addresses to 0xFF, where the cast wraps it to 0.
    pointer_ = pointer_ == mcp23017::kBank0LastAddress ? 0 : static_cast<uint8_t>(pointer_ + 1);
  } else if (pointer_ == mcp23017::kBank1PortALastAddress) {
    pointer_ = mcp23017::kBank1PortBOffset;
  } else if (pointer_ == mcp23017::kBank1LastAddress) {
    pointer_ = 0;
  } else {
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
  }
}

void Mcp23017Model::WriteMessage(const uint8_t* data, size_t len) {
  if (len == 0) {
    return;
  }
  pointer_ = data[0];
  for (size_t i = 1; i < len; ++i) {
    // An IOCON write takes effect before the pointer advances: setting BANK at 0x0A with SEQOP
    // clear sends the next byte to 0x10, not 0x0B.
    WriteRegister(pointer_, data[i]);
    AdvancePointer();
  }
}

void Mcp23017Model::ReadMessage(uint8_t* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    data[i] = ReadRegister(pointer_);
    AdvancePointer();
  }
}

uint8_t Mcp23017Model::PinByte(unsigned port) const {
  const Port& p = ports_[port];
  const uint8_t floating = static_cast<uint8_t>(~p.drivenMask);
  const uint8_t inputs = static_cast<uint8_t>((p.drivenLevel & p.drivenMask) | (p.gppu & floating));
  // With drive mask and level 0x01, GPPU 0x02, IODIR 0x0F and OLAT 0xF0, inputs is 0x03 and the
  // result 0xF3.
  return static_cast<uint8_t>((inputs & p.iodir) | (p.olat & ~p.iodir));
}

uint8_t Mcp23017Model::GpioValue(unsigned port) const {
  return static_cast<uint8_t>(PinByte(port) ^ (ports_[port].ipol & ports_[port].iodir));
}

// Has no side effects, so Registers can use it freely; clearing an interrupt is left to
// ReadRegister.
uint8_t Mcp23017Model::Peek(Kind kind, unsigned port) const {
  const Port& p = ports_[port];
  switch (kind) {
    case Kind::kIodir:
      return p.iodir;
    case Kind::kIpol:
      return p.ipol;
    case Kind::kGpinten:
      return p.gpinten;
    case Kind::kDefval:
      return p.defval;
    case Kind::kIntcon:
      return p.intcon;
    case Kind::kIocon:
      return iocon_;
    case Kind::kGppu:
      return p.gppu;
    case Kind::kIntf:
      return p.intf;
    case Kind::kIntcap:
      return p.intcap;
    case Kind::kGpio:
      return GpioValue(port);
    case Kind::kOlat:
      return p.olat;
  }
  return 0;
}

uint8_t Mcp23017Model::ReadRegister(uint8_t address) {
  Kind kind{};
  unsigned port = 0;
  if (!Decode(address, &kind, &port)) {
    return 0;
  }
  // Taken before the clear, because Evaluate may latch a new INTCAP at once and the master must
  // get the one it is acknowledging.
  const uint8_t value = Peek(kind, port);
  if (kind == Kind::kGpio || kind == Kind::kIntcap) {
    ports_[port].intf = 0;
    Evaluate();
  }
  return value;
}

void Mcp23017Model::WriteRegister(uint8_t address, uint8_t value) {
  Kind kind{};
  unsigned port = 0;
  if (!Decode(address, &kind, &port)) {
    return;
  }
  Port& p = ports_[port];
  switch (kind) {
    case Kind::kIodir:
      p.iodir = value;
      break;
    case Kind::kIpol:
      p.ipol = value;
      break;
    case Kind::kGpinten:
      p.gpinten = value;
      break;
    case Kind::kDefval:
      p.defval = value;
      break;
    case Kind::kIntcon:
      p.intcon = value;
      break;
    case Kind::kIocon:
      iocon_ = value & mcp23017::kIoconWritable;
      break;
    case Kind::kGppu:
      p.gppu = value;
      break;
    case Kind::kIntf:
    case Kind::kIntcap:
      return;  // read-only
    case Kind::kGpio:
    case Kind::kOlat:
      p.olat = value;
      break;
  }
  // A write alone can raise an interrupt: flipping IPOL on an enabled input changes its GPIO value
  // just as an outside edge does.
  Evaluate();
}

void Mcp23017Model::Evaluate() {
  for (unsigned port = 0; port < mcp23017::kPortCount; ++port) {
    Port& p = ports_[port];
    const uint8_t value = GpioValue(port);
    if (!PortPending(port)) {
      const uint8_t enabled = p.gpinten & p.iodir;
      // With value 0x05, lastValue 0x04, DEFVAL 0, INTCON 0x04 and both pins enabled inputs,
      // changed is 0x01, offDefault is 0x04 and cause is 0x05.
      const uint8_t changed = (value ^ p.lastValue) & enabled & ~p.intcon;
      const uint8_t offDefault = (value ^ p.defval) & enabled & p.intcon;
      const uint8_t cause = changed | offDefault;
      if (cause != 0) {
        p.intf = cause;
        p.intcap = value;
      }
    }
    // Updated even while an interrupt is pending, so a change made in that time is not reported
    // after the clear.
    p.lastValue = value;
  }
}

void Mcp23017Model::DrivePin(unsigned pin, PinDrive drive) {
  if (pin >= mcp23017::kPinCount) {
    return;
  }
  // Pin 11 is bit 0x08 of port B: 11 / 8 = 1 and 11 % 8 = 3.
  Port& p = ports_[pin / mcp23017::kPinsPerPort];
  const uint8_t bit = static_cast<uint8_t>(1u << (pin % mcp23017::kPinsPerPort));
  if (drive == PinDrive::kFloat) {
    p.drivenMask &= static_cast<uint8_t>(~bit);
  } else {
    p.drivenMask |= bit;
  }
  if (drive == PinDrive::kHigh) {
    p.drivenLevel |= bit;
  } else {
    p.drivenLevel &= static_cast<uint8_t>(~bit);
  }
  Evaluate();
}

void Mcp23017Model::DrivePort(unsigned port, uint8_t levels) {
  if (port >= mcp23017::kPortCount) {
    return;
  }
  // All eight pins change before one Evaluate, so a single INTF can name several of them; separate
  // DrivePin calls would latch only the first change.
  ports_[port].drivenMask = 0xFF;
  ports_[port].drivenLevel = levels;
  Evaluate();
}

void Mcp23017Model::FloatPort(unsigned port) {
  if (port >= mcp23017::kPortCount) {
    return;
  }
  ports_[port].drivenMask = 0;
  ports_[port].drivenLevel = 0;
  Evaluate();
}

uint16_t Mcp23017Model::PinLevels() const {
  return Word(PinByte(0), PinByte(1));
}

uint16_t Mcp23017Model::OutputMask() const {
  return static_cast<uint16_t>(~Word(ports_[0].iodir, ports_[1].iodir));
}

uint16_t Mcp23017Model::Olat() const {
  return Word(ports_[0].olat, ports_[1].olat);
}
uint16_t Mcp23017Model::Intf() const {
  return Word(ports_[0].intf, ports_[1].intf);
}
uint16_t Mcp23017Model::Intcap() const {
  return Word(ports_[0].intcap, ports_[1].intcap);
}

bool Mcp23017Model::IntActive(unsigned port) const {
  if ((iocon_ & mcp23017::kIoconMirror) != 0) {
    return PortPending(mcp23017::kPortA) || PortPending(mcp23017::kPortB);
  }
  return PortPending(port);
}

bool Mcp23017Model::LevelOf(bool active) const {
  if ((iocon_ & mcp23017::kIoconOdr) != 0) {
    return !active;  // drives low when active, released (pulled up) otherwise
  }
  const bool activeHigh = (iocon_ & mcp23017::kIoconIntpol) != 0;
  // With INTPOL clear, an active interrupt gives level 0 and rest gives 1; setting it swaps the
  // two.
  return active == activeHigh;
}

bool Mcp23017Model::IntALevel() const {
  return LevelOf(IntActive(mcp23017::kPortA));
}
bool Mcp23017Model::IntBLevel() const {
  return LevelOf(IntActive(mcp23017::kPortB));
}

std::vector<std::pair<std::string, uint8_t>> Mcp23017Model::Registers() const {
  std::vector<std::pair<std::string, uint8_t>> out;
  for (unsigned k = 0; k < mcp23017::kKindCount; ++k) {
    const Kind kind = static_cast<Kind>(k);
    if (kind == Kind::kIocon) {
      out.emplace_back("IOCON", iocon_);
      continue;
    }
    for (unsigned port = 0; port < mcp23017::kPortCount; ++port) {
      // The index is the BANK 0 address whatever BANK holds now: kind 9 of port 1 gives 19, GPIOB.
      out.emplace_back(mcp23017::kBank0Names[k * mcp23017::kPortCount + port], Peek(kind, port));
    }
  }
  return out;
}

}  // namespace qnhwsim
