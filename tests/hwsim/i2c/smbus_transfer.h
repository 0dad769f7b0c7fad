// The I2C_SMBUS ioctl emulated over plain I2C segments, as i2c-dev does for an I2C adapter.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdint>

#include "i2c/i2c_message.h"

namespace qnhwsim {

// SMBus functions the emulation offers (the bus adds I2C_FUNC_I2C).
constexpr unsigned long kSmbusFunctions =
    I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
    I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA |
    I2C_FUNC_SMBUS_I2C_BLOCK;

// Validates `request` as the kernel does, runs it through `transfer` to
// `address` and copies read results into request.data. Returns 0 or a
// negative errno value (-EINVAL for a malformed request, -EOPNOTSUPP for
// SMBus block reads, which an I2C adapter cannot emulate). Caller's thread.
long RunSmbus(uint16_t address, const i2c_smbus_ioctl_data& request, const I2cTransferFn& transfer);

}  // namespace qnhwsim
