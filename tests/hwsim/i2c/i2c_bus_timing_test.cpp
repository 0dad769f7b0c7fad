// The bus model's timing side: the clock it reports, wire bits and bus time, pacing, the OLAT
// record, the interrupt service times and the transient fault.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>

#include "core/device.h"
#include "gpio/gpio_input.h"
#include "i2c/i2c_bus_device.h"

// Stand-ins for the shim's registry and GPIO model: the bus model alone runs here.
namespace qnhwsim {
namespace {
// Constant-initialized, so a device that registers while other static objects are being
// constructed is not overwritten later.
std::atomic<Device*> registered{nullptr};
}  // namespace

void RegisterDevice(Device* device) {
  registered = device;
}

// The level is ignored here; these tests learn about INTA from mcp-int-times.
void DriveGpioInput(unsigned /*offset*/, bool /*level*/) {}

namespace {

// Splits a reply at white space and keeps the words with an equals sign, so "ok" is dropped. The
// list after "writes=" has no spaces and stays one value.
std::map<std::string, std::string> Fields(const std::string& reply) {
  std::map<std::string, std::string> fields;
  std::istringstream in(reply);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) {
      fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return fields;
}

class I2cTimingTest : public ::testing::Test {
 protected:
  // All tests share the one registered device, so fault, pacing, speed and chip are put back each
  // time. Load counters, interrupt times and the OLAT record carry over, and tests that use them
  // reset them first.
  void SetUp() override {
    bus = registered.load();
    ASSERT_NE(bus, nullptr);
    Run("i2c-fault none");
    Run("i2c-pace off");
    Run("i2c-speed 100000");
    Run("mcp-reset");
    fd = *bus->Open(I2cBusDevice::kPath, 0, 0);
    ASSERT_EQ(*bus->Ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t{0x20})), 0);
  }
  void TearDown() override { bus->Closed(fd); }
  std::string Run(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
      words.push_back(word);
    }
    return bus->Command(words).value_or("none");
  }
  unsigned long long Field(const std::string& command, const std::string& key) {
    // Base 0 reads both decimal fields and hex ones such as "0x0100". A missing key makes at()
    // throw, which fails the test.
    return std::stoull(Fields(Run(command)).at(key), nullptr, 0);
  }
  long WriteRegister(uint8_t reg, uint8_t value) {
    uint8_t bytes[] = {reg, value};
    return *bus->Write(fd, bytes, 2);
  }
  // The address write and the read form one transfer. The 2 returned on success counts segments,
  // whereas the 2 from WriteRegister counts bytes.
  long ReadTwo(uint8_t reg) {
    uint8_t values[2] = {};
    i2c_msg msgs[2] = {{0x20, 0, 1, &reg}, {0x20, I2C_M_RD, 2, values}};
    i2c_rdwr_ioctl_data request{msgs, 2};
    return *bus->Ioctl(fd, I2C_RDWR, &request);
  }

  Device* bus = nullptr;
  int fd = -1;
};

TEST_F(I2cTimingTest, TheAdapterNodeReportsTheBusClock) {
  for (unsigned hz : {100000u, 400000u}) {
    Run("i2c-speed " + std::to_string(hz));
    const int node = *bus->Open(I2cBusDevice::kClockPath, O_RDONLY, 0);
    ASSERT_GE(node, 0);
    // Larger than the cell, so that a node with more than four bytes would be noticed.
    uint8_t cell[8] = {};
    ASSERT_EQ(read(node, cell, sizeof cell), 4);
    close(node);
    EXPECT_EQ((cell[0] << 24) | (cell[1] << 16) | (cell[2] << 8) | cell[3], static_cast<int>(hz));
  }
  EXPECT_EQ(Run("i2c-speed 10"), "error usage: i2c-speed [HZ] (1000 to 5000000)");
}

TEST_F(I2cTimingTest, LoadCountsWireBitsAndBusTimeAtTheClock) {
  Run("i2c-load reset");
  ASSERT_EQ(WriteRegister(0x15, 0x10), 2);  // 29 bits
  ASSERT_EQ(ReadTwo(0x12), 2);              // 48 bits
  auto load = Fields(Run("i2c-load"));
  EXPECT_EQ(load["transfers"], "2");
  EXPECT_EQ(load["bits"], "77");
  // One bit lasts 10 us at 100 kHz, so 77 bits make 770 us.
  EXPECT_EQ(load["bus_us"], "770");
  Run("i2c-speed 400000");
  Run("i2c-load reset");
  ASSERT_EQ(WriteRegister(0x15, 0x10), 2);
  // 29 bits of 2.5 us are 72.5 us, and the reply drops the fraction.
  EXPECT_EQ(Field("i2c-load", "bus_us"), 72u);
}

TEST_F(I2cTimingTest, APacedTransferTakesItsWireTime) {
  Run("i2c-pace on");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(WriteRegister(0x15, static_cast<uint8_t>(i)), 2);
  }
  // Ten writes of 29 bits at 10 us each come to 2900 us. Only the lower limit is checked, as
  // scheduling may add any delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2900));
}

TEST_F(I2cTimingTest, TheOlatRecordHoldsOnlyWritesThatChangeOlat) {
  Run("mcp-olat-log clear");
  Run("mcp-olat-log on");
  ASSERT_EQ(WriteRegister(0x15, 0x70), 2);
  ASSERT_EQ(WriteRegister(0x0C, 0xFF), 2);  // GPPUA: not an output latch
  ASSERT_EQ(WriteRegister(0x15, 0x70), 2);  // unchanged
  ASSERT_EQ(WriteRegister(0x15, 0x10), 2);
  Run("mcp-olat-log off");
  // Recording is off by now, so this change must not raise the count above 2.
  ASSERT_EQ(WriteRegister(0x15, 0x00), 2);
  const auto log = Fields(Run("mcp-olat-log"));
  EXPECT_EQ(log.at("count"), "2");
  const std::string writes = log.at("writes");
  // Port B is the high byte of OLAT, so 0x70 shows up as 0x7000. The trailing comma proves that
  // another entry follows it.
  EXPECT_NE(writes.find(":0x7000,"), std::string::npos) << writes;
  EXPECT_NE(writes.find(":0x1000"), std::string::npos) << writes;
}

TEST_F(I2cTimingTest, InterruptTimesRunFromTheFallToTheIntfReadAndTheClear) {
  ASSERT_EQ(WriteRegister(0x0C, 0xFF), 2);  // pull-ups
  ASSERT_EQ(WriteRegister(0x04, 0x01), 2);  // pin 0 interrupts
  Run("mcp-int-times reset");
  // The press pulls pin 0 low against its pull-up, and INTA falls before the command returns,
  // which starts the measured time.
  Run("mcp-press 0 1");
  auto times = Fields(Run("mcp-int-times"));
  EXPECT_EQ(times["falls"], "1");
  EXPECT_EQ(times["pending"], "1");
  usleep(2000);
  ASSERT_EQ(ReadTwo(0x0E), 2);  // INTF: the service
  EXPECT_EQ(Field("mcp-int-times", "pending"), 0u);
  EXPECT_GE(Field("mcp-int-times", "last_service_us"), 2000u);
  ASSERT_EQ(ReadTwo(0x10), 2);  // INTCAP: the clear
  // Both times run from the same fall, and the clear comes in a later transfer than the service,
  // so it cannot be shorter.
  EXPECT_GE(Field("mcp-int-times", "last_clear_us"), Field("mcp-int-times", "last_service_us"));
  // The resetting command still replies with the old count; only the next query shows zero.
  EXPECT_EQ(Field("mcp-int-times reset", "falls"), 1u);
  EXPECT_EQ(Field("mcp-int-times", "falls"), 0u);
}

TEST_F(I2cTimingTest, FailNextFailsThatManyTransfersThenWorksAgain) {
  Run("i2c-fault fail-next 2");
  // A write and a combined read each use up one failure, since the count is per transfer and not
  // per segment.
  EXPECT_EQ(WriteRegister(0x15, 1), -EIO);
  EXPECT_EQ(ReadTwo(0x12), -EIO);
  EXPECT_EQ(WriteRegister(0x15, 1), 2);
  // The value comes from the third transfer alone, with port B in the high byte: 1 becomes 0x0100.
  EXPECT_EQ(Field("mcp-output", "olat"), 0x0100u);
}

}  // namespace
}  // namespace qnhwsim
