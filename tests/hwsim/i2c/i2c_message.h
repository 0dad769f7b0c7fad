// One segment of an I2C transfer, as the bus executes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qnhwsim {

struct I2cMessage {
  uint16_t address = 0;
  bool read = false;
  uint8_t* data = nullptr;  // len bytes: filled by a read, sent by a write
  size_t len = 0;
};

// Executes the segments in order (START, repeated STARTs, one STOP) and
// returns 0 or a negative errno value.
using I2cTransferFn = std::function<long(std::vector<I2cMessage>&)>;

}  // namespace qnhwsim
