// Register map and IOCON bits of the MCP23017 16-bit I/O expander.
#pragma once

#include <array>
#include <cstdint>

namespace qnhwsim::mcp23017 {

// The expander's 7-bit bus address with A2..A0 tied low.
constexpr uint8_t kBusAddress = 0x20;

constexpr unsigned kPortA = 0;
constexpr unsigned kPortB = 1;
constexpr unsigned kPortCount = 2;
constexpr unsigned kPinsPerPort = 8;
constexpr unsigned kPinCount = kPortCount * kPinsPerPort;

// Register kinds in the order the chip lays them out. With IOCON.BANK = 0 a
// kind's port A register sits at 2 * kind and its port B register right after
// it; with IOCON.BANK = 1 port A's are at kind and port B's at 0x10 + kind.
enum class Kind : uint8_t {
  kIodir = 0,
  kIpol,
  kGpinten,
  kDefval,
  kIntcon,
  kIocon,
  kGppu,
  kIntf,
  kIntcap,
  kGpio,
  kOlat,
};
constexpr unsigned kKindCount = 11;

// IOCON.BANK = 0 addresses (the power-on mapping).
constexpr uint8_t kIodirA = 0x00;
constexpr uint8_t kIodirB = 0x01;
constexpr uint8_t kIpolA = 0x02;
constexpr uint8_t kIpolB = 0x03;
constexpr uint8_t kGpintenA = 0x04;
constexpr uint8_t kGpintenB = 0x05;
constexpr uint8_t kDefvalA = 0x06;
constexpr uint8_t kDefvalB = 0x07;
constexpr uint8_t kIntconA = 0x08;
constexpr uint8_t kIntconB = 0x09;
constexpr uint8_t kIoconA = 0x0A;  // IOCON; the same register as kIoconB
constexpr uint8_t kIoconB = 0x0B;
constexpr uint8_t kGppuA = 0x0C;
constexpr uint8_t kGppuB = 0x0D;
constexpr uint8_t kIntfA = 0x0E;
constexpr uint8_t kIntfB = 0x0F;
constexpr uint8_t kIntcapA = 0x10;
constexpr uint8_t kIntcapB = 0x11;
constexpr uint8_t kGpioA = 0x12;
constexpr uint8_t kGpioB = 0x13;
constexpr uint8_t kOlatA = 0x14;
constexpr uint8_t kOlatB = 0x15;
constexpr uint8_t kBank0RegisterCount = 0x16;
constexpr uint8_t kBank0LastAddress = kOlatB;

// IOCON.BANK = 1 layout: port A's block ends, port B's starts, and its last address.
constexpr uint8_t kBank1PortALastAddress = kKindCount - 1;
constexpr uint8_t kBank1PortBOffset = 0x10;
constexpr uint8_t kBank1LastAddress = kBank1PortBOffset + kKindCount - 1;

// IOCON bits.
constexpr uint8_t kIoconBank = 0x80;      // 1: registers grouped per port
constexpr uint8_t kIoconMirror = 0x40;    // 1: INTA and INTB both show either port's interrupt
constexpr uint8_t kIoconSeqop = 0x20;     // 1: the address pointer does not advance
constexpr uint8_t kIoconDisslw = 0x10;    // 1: SDA slew-rate control off
constexpr uint8_t kIoconHaen = 0x08;      // hardware address enable (SPI variant only)
constexpr uint8_t kIoconOdr = 0x04;       // 1: INT pins open-drain (overrides INTPOL)
constexpr uint8_t kIoconIntpol = 0x02;    // 1: INT pins active-high
constexpr uint8_t kIoconWritable = 0xFE;  // bit 0 is unimplemented and reads 0

// Power-on values: every pin an input, everything else clear.
constexpr uint8_t kIodirPowerOn = 0xFF;

// Datasheet names of the IOCON.BANK = 0 registers, indexed by address.
constexpr std::array<const char*, kBank0RegisterCount> kBank0Names = {
    "IODIRA",  "IODIRB",  "IPOLA", "IPOLB", "GPINTENA", "GPINTENB", "DEFVALA", "DEFVALB",
    "INTCONA", "INTCONB", "IOCON", "IOCON", "GPPUA",    "GPPUB",    "INTFA",   "INTFB",
    "INTCAPA", "INTCAPB", "GPIOA", "GPIOB", "OLATA",    "OLATB"};
static_assert(kBank0Names.size() == kKindCount * kPortCount, "one name per register address");
static_assert(kOlatB == 2 * static_cast<unsigned>(Kind::kOlat) + kPortB, "BANK 0 layout");

}  // namespace qnhwsim::mcp23017
