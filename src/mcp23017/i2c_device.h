// One device on the Linux i2c-dev bus /dev/i2c-1: register reads and writes, and the bus clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Register access to one 7-bit address. Each operation is one bus transfer; failures throw
// OperationFailedException with the system's error text. No lock: callers serialise
// (Mcp23017 does, through its BusArbiter).
class I2cDevice {
 public:
  static constexpr const char* kBusPath = "/dev/i2c-1";

  // Opens the bus and selects `address`; nothing is sent yet.
  explicit I2cDevice(uint8_t address);
  ~I2cDevice();
  I2cDevice(const I2cDevice&) = delete;
  I2cDevice& operator=(const I2cDevice&) = delete;

  // One write transfer: the register address, then `count` bytes (the chip advances its
  // address pointer after each byte).
  void WriteRegisters(uint8_t reg, const uint8_t* data, size_t count);
  // A write of the register address and a read of `count` bytes, joined by a repeated start.
  void ReadRegisters(uint8_t reg, uint8_t* data, size_t count);

  uint8_t Address() const { return address_; }

 private:
  [[noreturn]] void Fail(const char* what, int error) const;

  int fd_ = -1;
  const uint8_t address_;
};

// The clock of /dev/i2c-1 in Hz, from the adapter's device-tree node (what the kernel driver
// was configured with); 100 kHz, the Raspberry Pi default, when the node does not say.
uint32_t I2cBusClockHz();

// Thread-safe text of an errno value.
std::string ErrorText(int error);
