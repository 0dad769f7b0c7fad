// Test fixture: the simulated /dev/i2c-1 opened in this process, with helpers for expander
// registers.
#pragma once

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"
#include "hwsim_client.h"

namespace qnhwsim::testing {

constexpr uint16_t kExpander = 0x20;

// Register addresses in the power-on (BANK 0) layout.
enum Reg : uint8_t {
  kIodirA = 0x00,
  kIodirB = 0x01,
  kIpolA = 0x02,
  kIpolB = 0x03,
  kGpintenA = 0x04,
  kGpintenB = 0x05,
  kDefvalA = 0x06,
  kIntconA = 0x08,
  kIocon = 0x0A,
  kIoconAlias = 0x0B,
  kGppuA = 0x0C,
  kGppuB = 0x0D,
  kIntfA = 0x0E,
  kIntfB = 0x0F,
  kIntcapA = 0x10,
  kIntcapB = 0x11,
  kGpioA = 0x12,
  kGpioB = 0x13,
  kOlatA = 0x14,
  kOlatB = 0x15,
};

// IOCON bits.
constexpr uint8_t kBank = 0x80;
constexpr uint8_t kMirror = 0x40;
constexpr uint8_t kSeqop = 0x20;
constexpr uint8_t kOdr = 0x04;
constexpr uint8_t kIntpol = 0x02;

// Each test starts from a freshly reset chip with floating pins and no fault,
// and an open descriptor addressed to the expander. Test thread only.
class ExpanderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* line : {"i2c-fault none", "mcp-input A z", "mcp-input B z", "mcp-reset"}) {
      Ok(line);
    }
    fd_ = ::open("/dev/i2c-1", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0) << "errno " << errno;
    ASSERT_EQ(::ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(kExpander)), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // Runs a control command and fails the test unless it answers "ok".
  static std::map<std::string, std::string> Ok(const std::string& line) {
    const std::string reply = RunCommand(line);
    EXPECT_EQ(reply.rfind("ok", 0), 0u) << line << " -> " << reply;
    return Client::Fields(reply);
  }
  static unsigned long Field(const std::string& line, const std::string& key) {
    const auto fields = Ok(line);
    const auto it = fields.find(key);
    EXPECT_NE(it, fields.end()) << line << " has no " << key;
    return it == fields.end() ? 0 : std::stoul(it->second, nullptr, 0);
  }

  // SMBus byte-data write; returns the ioctl result (0 or -1 with errno).
  int WriteReg(uint8_t reg, uint8_t value) {
    i2c_smbus_data data{};
    data.byte = value;
    i2c_smbus_ioctl_data request{I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &data};
    return ::ioctl(fd_, I2C_SMBUS, &request);
  }
  void MustWrite(uint8_t reg, uint8_t value) {
    ASSERT_EQ(WriteReg(reg, value), 0) << "register " << int{reg} << " errno " << errno;
  }

  // Combined transfer: the register address, then a read of `len` bytes.
  std::vector<uint8_t> ReadBlock(uint8_t reg, uint16_t len, uint16_t address = kExpander) {
    std::vector<uint8_t> bytes(len, 0xEE);
    i2c_msg msgs[2] = {{address, 0, 1, &reg}, {address, I2C_M_RD, len, bytes.data()}};
    i2c_rdwr_ioctl_data request{msgs, 2};
    const int result = ::ioctl(fd_, I2C_RDWR, &request);
    EXPECT_EQ(result, 2) << "register " << int{reg} << " errno " << errno;
    return bytes;
  }
  uint8_t ReadReg(uint8_t reg) { return ReadBlock(reg, 1)[0]; }
  // Both ports of a register pair as one word, port A in the low byte.
  uint16_t ReadPair(uint8_t regA) {
    const std::vector<uint8_t> b = ReadBlock(regA, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }

  // The level the expander's INTA pin drives: as the model reports it and,
  // on GPIO line 4, as the GPIO chip model sees it.
  void ExpectIntLine(bool level, const char* where) {
    EXPECT_EQ(Field("mcp-int", "inta"), level ? 1u : 0u) << where;
    const auto gpio = Client::Fields(RunCommand("gpio-get 4"));
    const auto it = gpio.find("level");
    ASSERT_NE(it, gpio.end()) << "gpio-get 4 gives no level";
    EXPECT_EQ(it->second, level ? "1" : "0") << where << ": GPIO line 4";
  }

  int fd_ = -1;
};

}  // namespace qnhwsim::testing
