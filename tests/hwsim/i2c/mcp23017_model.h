// Register-level model of one MCP23017: pins, address pointer, interrupt-on-change and INT pins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "i2c/mcp23017_registers.h"

namespace qnhwsim {

// How the outside world drives one expander pin.
enum class PinDrive : uint8_t { kFloat, kLow, kHigh };

// The chip as its bus master and its wiring see it. Not thread-safe: the bus
// device serialises every call under its own mutex (any thread).
//
// Pin levels: an output pin shows its OLAT bit; an input pin shows what the
// outside drives, or, floating, 1 with its pull-up (GPPU) on and 0 without.
// The GPIO register reads input pins through IPOL and output pins as driven.
// Interrupts compare the GPIO register value of enabled input pins, against
// the previous value (INTCON 0) or DEFVAL (INTCON 1). A port's first
// interrupt sets INTF and captures INTCAP; further changes on that port are
// ignored until a read of its INTCAP or GPIO clears it, after which a pin
// still differing from DEFVAL interrupts again at once.
class Mcp23017Model {
 public:
  Mcp23017Model();
  Mcp23017Model(const Mcp23017Model&) = delete;
  Mcp23017Model& operator=(const Mcp23017Model&) = delete;

  // Power-on reset: the register values of the data sheet, pointer at 0.
  // Outside drive of the pins is wiring and stays.
  void Reset();

  // One bus message addressed to the chip. A write's first byte loads the
  // address pointer and the rest are written from there; a read continues
  // from the pointer. The pointer advances after each byte as IOCON says.
  void WriteMessage(const uint8_t* data, size_t len);
  void ReadMessage(uint8_t* data, size_t len);

  // Outside drive of pin 0..15, or of the eight pins of one port (bit i =
  // pin i of the port, all driven).
  void DrivePin(unsigned pin, PinDrive drive);
  void DrivePort(unsigned port, uint8_t levels);
  void FloatPort(unsigned port);

  // Observation without side effects. 16-bit words: bit i is pin i (port A
  // in the low byte).
  uint16_t PinLevels() const;
  uint16_t OutputMask() const;
  uint16_t Olat() const;
  uint16_t Intf() const;
  uint16_t Intcap() const;
  uint8_t Iocon() const { return iocon_; }
  uint8_t Pointer() const { return pointer_; }
  // Electrical level of the INTA and INTB pins (an open-drain pin at rest
  // reads 1, as pulled up on the board).
  bool IntALevel() const;
  bool IntBLevel() const;
  // Every register by its data sheet name (IOCON once), in BANK 0 order.
  std::vector<std::pair<std::string, uint8_t>> Registers() const;

 private:
  struct Port {
    uint8_t iodir = mcp23017::kIodirPowerOn;
    uint8_t ipol = 0;
    uint8_t gpinten = 0;
    uint8_t defval = 0;
    uint8_t intcon = 0;
    uint8_t gppu = 0;
    uint8_t intf = 0;
    uint8_t intcap = 0;
    uint8_t olat = 0;
    uint8_t lastValue = 0;    // GPIO value at the previous evaluation
    uint8_t drivenMask = 0;   // pins the outside drives
    uint8_t drivenLevel = 0;  // their levels
  };

  // Register address in the present IOCON.BANK mapping -> (kind, port);
  // false for an address the mapping leaves unused.
  bool Decode(uint8_t address, mcp23017::Kind* kind, unsigned* port) const;
  uint8_t ReadRegister(uint8_t address);
  void WriteRegister(uint8_t address, uint8_t value);
  uint8_t Peek(mcp23017::Kind kind, unsigned port) const;
  void AdvancePointer();
  uint8_t PinByte(unsigned port) const;
  uint8_t GpioValue(unsigned port) const;
  // Re-evaluates the interrupt conditions of both ports after any change.
  void Evaluate();
  bool PortPending(unsigned port) const { return ports_[port].intf != 0; }
  bool IntActive(unsigned port) const;
  bool LevelOf(bool active) const;

  std::array<Port, mcp23017::kPortCount> ports_;
  uint8_t iocon_ = 0;
  uint8_t pointer_ = 0;
};

}  // namespace qnhwsim
