// Register transfers over i2c-dev and the bus clock from the device tree.
#include "mcp23017/i2c_device.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "exception/baseexceptions.h"

namespace {

// Adapter 1 is the bus of kBusPath; the two must change together, or the clock read belongs to
// another bus.
constexpr const char* kClockFrequencyPath = "/sys/class/i2c-adapter/i2c-1/of_node/clock-frequency";
constexpr uint32_t kDefaultClockHz = 100000;

}  // namespace

std::string ErrorText(int error) {
  return std::system_category().message(error);
}

I2cDevice::I2cDevice(uint8_t address) : address_(address) {
  fd_ = open(kBusPath, O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    Fail("Cannot open", errno);
  }
  if (ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address_)) < 0) {
    // Saved first, since close may overwrite errno. The descriptor is closed here because a
    // constructor that throws runs no destructor.
    const int error = errno;
    close(fd_);
    fd_ = -1;
    Fail("Cannot select the device on", error);
  }
}

I2cDevice::~I2cDevice() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

void I2cDevice::Fail(const char* what, int error) const {
  throw OperationFailedException("%s %s at I2C address 0x%02x: %s", what, kBusPath, address_,
                                 ErrorText(error).c_str());
}

void I2cDevice::WriteRegisters(uint8_t reg, const uint8_t* data, size_t count) {
  // Register byte plus up to 8 data bytes stay on the stack: a count of 8 fills all 9 bytes, a
  // count of 9 needs 10 and goes to the vector.
  uint8_t buffer[1 + 8];
  std::vector<uint8_t> large;
  uint8_t* out = buffer;
  if (count + 1 > sizeof buffer) {
    large.resize(count + 1);
    out = large.data();
  }
  out[0] = reg;
  for (size_t i = 0; i < count; ++i) {
    out[1 + i] = data[i];
  }
  i2c_msg message{};
  message.addr = address_;
  message.flags = 0;
  message.len = static_cast<uint16_t>(count + 1);
  message.buf = out;
  i2c_rdwr_ioctl_data transfer{&message, 1};
  if (ioctl(fd_, I2C_RDWR, &transfer) < 0) {
    Fail("Write failed on", errno);
  }
}

void I2cDevice::ReadRegisters(uint8_t reg, uint8_t* data, size_t count) {
  // Both messages go in one ioctl, so no other transfer on the bus can move the chip's address
  // pointer between them.
  i2c_msg messages[2]{};
  messages[0].addr = address_;
  messages[0].flags = 0;
  messages[0].len = 1;
  messages[0].buf = &reg;
  messages[1].addr = address_;
  messages[1].flags = I2C_M_RD;
  messages[1].len = static_cast<uint16_t>(count);
  messages[1].buf = data;
  i2c_rdwr_ioctl_data transfer{messages, 2};
  if (ioctl(fd_, I2C_RDWR, &transfer) < 0) {
    Fail("Read failed on", errno);
  }
}

uint32_t I2cBusClockHz() {
  // A device-tree cell: one 32-bit big-endian number.
  const int fd = open(kClockFrequencyPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return kDefaultClockHz;
  }
  uint8_t cell[4] = {};
  const ssize_t got = read(fd, cell, sizeof cell);
  close(fd);
  // A failed read gives -1 and a short one fewer than 4; both fall back to the default.
  if (got != static_cast<ssize_t>(sizeof cell)) {
    return kDefaultClockHz;
  }
  // Most significant byte first: 00 06 1A 80 gives 400000 Hz.
  const uint32_t hz = (static_cast<uint32_t>(cell[0]) << 24) |
                      (static_cast<uint32_t>(cell[1]) << 16) |
                      (static_cast<uint32_t>(cell[2]) << 8) | cell[3];
  // A zero cell counts as no answer, so callers never get a clock of 0.
  return hz == 0 ? kDefaultClockHz : hz;
}
