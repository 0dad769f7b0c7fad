// MCP23017 register map (IOCON.BANK = 0) and the IOCON bits, as the data sheet names them.
#pragma once

#include <cstdint>

namespace qn::mcp23017 {

constexpr unsigned kPinCount = 16;
constexpr unsigned kPinsPerPort = 8;

// Register addresses with BANK = 0: port A at the even address, port B right after it, so a
// two-byte sequential access reads or writes one 16-bit word (port A in the low byte).
constexpr uint8_t kIodirA = 0x00;    // 1: input
constexpr uint8_t kIpolA = 0x02;     // 1: GPIO reads the input inverted
constexpr uint8_t kGpintenA = 0x04;  // 1: interrupt on change
constexpr uint8_t kDefvalA = 0x06;   // compare value of INTCON-mode pins
constexpr uint8_t kIntconA = 0x08;   // 1: compare with DEFVAL, 0: with the previous value
constexpr uint8_t kIocon = 0x0A;     // shared by both ports
constexpr uint8_t kGppuA = 0x0C;     // 1: 100 kOhm pull-up
constexpr uint8_t kIntfA = 0x0E;     // pins that caused the pending interrupt
constexpr uint8_t kIntcapA = 0x10;   // GPIO captured at the interrupt; reading clears it
constexpr uint8_t kGpioA = 0x12;     // pin values; reading clears the interrupt
constexpr uint8_t kOlatA = 0x14;     // output latches
constexpr uint8_t kOlatB = 0x15;

// IOCON bits.
constexpr uint8_t kIoconBank = 0x80;    // registers grouped per port (never set here)
constexpr uint8_t kIoconMirror = 0x40;  // INTA and INTB both signal either port
constexpr uint8_t kIoconSeqop = 0x20;   // address pointer does not advance (never set here)
constexpr uint8_t kIoconDisslw = 0x10;  // SDA slew-rate control off
constexpr uint8_t kIoconOdr = 0x04;     // INT pins open-drain
constexpr uint8_t kIoconIntpol = 0x02;  // INT pins active high

}  // namespace qn::mcp23017
