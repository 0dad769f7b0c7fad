// The bus model built with the program's sanitizers: concurrent masters and control commands on one
// expander.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/device.h"
#include "gpio/gpio_input.h"
#include "i2c/i2c_bus_device.h"

// Stand-ins for the shim's registry and GPIO model, so that the bus model alone
// runs here under the sanitizer of this build.
namespace qnhwsim {
namespace {
std::atomic<Device*> registered{nullptr};
std::atomic<int> line4Edges{0};
std::atomic<bool> line4{false};
}  // namespace

void RegisterDevice(Device* device) {
  registered = device;
}

void DriveGpioInput(unsigned offset, bool level) {
  if (offset == I2cBusDevice::kIntGpioLine && line4.exchange(level) != level) {
    ++line4Edges;
  }
}

namespace {

std::vector<std::string> Words(std::initializer_list<const char*> words) {
  return std::vector<std::string>(words.begin(), words.end());
}

TEST(I2cBusThreads, MastersAndControlShareTheChipSafely) {
  Device* bus = registered.load();
  ASSERT_NE(bus, nullptr);
  EXPECT_TRUE(line4.load()) << "INTA at rest drives line 4 high from the start";
  const int fd = *bus->Open(I2cBusDevice::kPath, 0, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(*bus->Ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t{0x20})), 0);
  // Port A pulled up, every pin interrupting on change.
  uint8_t setUp[] = {0x0C, 0xFF};
  ASSERT_EQ(*bus->Write(fd, setUp, 2), 2);
  uint8_t enable[] = {0x04, 0xFF};
  ASSERT_EQ(*bus->Write(fd, enable, 2), 2);

  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::thread control([&] {
    for (int i = 0; i < kRounds; ++i) {
      bus->Command(Words({"mcp-press", "0", i % 2 == 0 ? "1" : "0"}));
      bus->Command(Words({"mcp-int"}));
    }
    stop = true;
  });
  std::vector<std::thread> masters;
  for (int t = 0; t < 2; ++t) {
    masters.emplace_back([&] {
      const int own = *bus->Open(I2cBusDevice::kPath, 0, 0);
      bus->Ioctl(own, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t{0x20}));
      while (!stop) {
        uint8_t reg = 0x10;  // INTCAPA: clears
        uint8_t value = 0;
        i2c_msg msgs[2] = {{0x20, 0, 1, &reg}, {0x20, I2C_M_RD, 1, &value}};
        i2c_rdwr_ioctl_data request{msgs, 2};
        EXPECT_EQ(*bus->Ioctl(own, I2C_RDWR, &request), 2);
      }
      bus->Closed(own);
    });
  }
  control.join();
  for (std::thread& master : masters) {
    master.join();
  }
  uint8_t reg = 0x10;
  ASSERT_EQ(*bus->Write(fd, &reg, 1), 1);
  uint8_t value = 0;
  ASSERT_EQ(*bus->Read(fd, &value, 1), 1);
  EXPECT_TRUE(line4.load()) << "every interrupt cleared by the last read";
  EXPECT_GT(line4Edges.load(), 1);
  bus->Closed(fd);
}

}  // namespace
}  // namespace qnhwsim
