// Kernel interface values that differ, or could differ, between a 64-bit build machine and the
// appliance's 32-bit ARM: ioctl request numbers and the layouts behind them, file offsets.
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "mailbox_message.h"

namespace {

// The vcio driver defines its property request as _IOWR(100, 0, char *): the size field holds
// the size of a pointer, 4 on the appliance. The daemon sends that 32-bit encoding everywhere.
static_assert(_IOC_DIR(mailbox::kIoctlProperty) == (_IOC_READ | _IOC_WRITE));
static_assert(_IOC_TYPE(mailbox::kIoctlProperty) == mailbox::kDeviceMajor);
static_assert(_IOC_NR(mailbox::kIoctlProperty) == 0);
static_assert(_IOC_SIZE(mailbox::kIoctlProperty) == 4);

TEST(KernelAbi, MailboxPropertyRequestIsTheDriversOwnNumberOn32BitArm) {
  const unsigned long driver = _IOWR(100, 0, char*);
  if (sizeof(char*) == 4)
    EXPECT_EQ(mailbox::kIoctlProperty, driver);
  else
    EXPECT_NE(mailbox::kIoctlProperty, driver) << "a 64-bit build sends the 32-bit encoding";
  EXPECT_EQ(mailbox::kIoctlProperty, 0xC0046400ul);
}

// The GPIO character device's v1 interface (libgpiod 1.6 and the simulator) is laid out to be
// the same for 32- and 64-bit programs; a difference would break libgpiod against the kernel.
struct GpioRequest {
  const char* name;
  unsigned long request;
  unsigned long expected;
  size_t size;
  size_t expectedSize;
};

void PrintTo(const GpioRequest& r, std::ostream* os) {
  *os << r.name;
}

class GpioUapiTest : public testing::TestWithParam<GpioRequest> {};

TEST_P(GpioUapiTest, RequestNumberAndLayoutMatchTheKernel) {
  const GpioRequest& r = GetParam();
  EXPECT_EQ(r.request, r.expected);
  EXPECT_EQ(r.size, r.expectedSize);
  EXPECT_EQ(_IOC_SIZE(r.request), r.size);
}

INSTANTIATE_TEST_SUITE_P(V1, GpioUapiTest,
                         testing::Values(GpioRequest{"ChipInfo", GPIO_GET_CHIPINFO_IOCTL,
                                                     0x8044B401, sizeof(gpiochip_info), 68},
                                         GpioRequest{"LineInfo", GPIO_GET_LINEINFO_IOCTL,
                                                     0xC048B402, sizeof(gpioline_info), 72},
                                         GpioRequest{"LineHandle", GPIO_GET_LINEHANDLE_IOCTL,
                                                     0xC16CB403, sizeof(gpiohandle_request), 364},
                                         GpioRequest{"LineEvent", GPIO_GET_LINEEVENT_IOCTL,
                                                     0xC030B404, sizeof(gpioevent_request), 48},
                                         GpioRequest{"GetValues", GPIOHANDLE_GET_LINE_VALUES_IOCTL,
                                                     0xC040B408, sizeof(gpiohandle_data), 64},
                                         GpioRequest{"SetValues", GPIOHANDLE_SET_LINE_VALUES_IOCTL,
                                                     0xC040B409, sizeof(gpiohandle_data), 64}),
                         [](const testing::TestParamInfo<GpioRequest>& i) {
                           return std::string(i.param.name);
                         });

TEST(KernelAbi, GpioEventRecordsAreSixteenBytesWithA64BitTimestamp) {
  EXPECT_EQ(sizeof(gpioevent_data), 16u);
  EXPECT_EQ(offsetof(gpioevent_data, id), 8u);
  EXPECT_EQ(sizeof(gpioevent_data::timestamp), 8u);
}

// The I2C requests are plain numbers, but their records carry pointers: 12-byte messages on
// 32-bit ARM, 16 on a 64-bit machine, so nothing may assume a fixed record size.
TEST(KernelAbi, I2cRequestsAreFixedAndTheirRecordsFollowThePointerSize) {
  EXPECT_EQ(I2C_SLAVE, 0x0703);
  EXPECT_EQ(I2C_RDWR, 0x0707);
  EXPECT_EQ(I2C_SMBUS, 0x0720);
  EXPECT_EQ(sizeof(i2c_msg), 8 + sizeof(void*));
  EXPECT_EQ(sizeof(i2c_rdwr_ioctl_data), 2 * sizeof(void*));
}

// /dev/mem offsets of a Pi 4 (peripherals at 0xFE000000) do not fit a 32-bit off_t; programs
// that map them are built with _FILE_OFFSET_BITS=64, as this test is.
TEST(KernelAbi, FileOffsetsReachThePi4Peripherals) {
  EXPECT_EQ(sizeof(off_t), 8u);
  const off_t pi4Gpio = static_cast<off_t>(0xFE200000u);
  EXPECT_GT(pi4Gpio, 0);
}

}  // namespace
