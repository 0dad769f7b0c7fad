// The I2C_SMBUS ioctl emulated over plain I2C segments.
#include "i2c/smbus_transfer.h"

#include <cerrno>
#include <cstring>

namespace qnhwsim {

namespace {

// Turns one I2C_SMBUS request into at most two I2C segments, a write of the command and payload
// and then a read, and hands them to the callback in a single call. RunSmbus rejects malformed
// requests before anything reaches the bus, builds the segments in local buffers, and stores the
// bytes read in request.data only after the transfer succeeds.
bool NeedsData(const i2c_smbus_ioctl_data& request) {
  if (request.size == I2C_SMBUS_QUICK) {
    return false;
  }
  return !(request.size == I2C_SMBUS_BYTE && request.read_write == I2C_SMBUS_WRITE);
}

bool KnownSize(uint32_t size) {
  switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
      return true;
    default:
      return false;
  }
}

// Must pass before the caller's count is used as a copy length, as it keeps copies within the
// local buffers.
bool BlockLengthValid(uint8_t len) {
  return len >= 1 && len <= I2C_SMBUS_BLOCK_MAX;
}

}  // namespace

long RunSmbus(uint16_t address, const i2c_smbus_ioctl_data& request,
              const I2cTransferFn& transfer) {
  if (!KnownSize(request.size)) {
    return -EINVAL;
  }
  if (request.read_write != I2C_SMBUS_READ && request.read_write != I2C_SMBUS_WRITE) {
    return -EINVAL;
  }
  i2c_smbus_data* data = request.data;
  if (NeedsData(request) && data == nullptr) {
    return -EINVAL;
  }
  const bool read = request.read_write == I2C_SMBUS_READ;
  uint32_t size = request.size;
  // A read in this form ignores the caller's count and asks for the full 32 bytes, writing that
  // count back even if the transfer then fails.
  if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
    size = I2C_SMBUS_I2C_BLOCK_DATA;
    if (read) {
      data->block[0] = I2C_SMBUS_BLOCK_MAX;
    }
  }

  // Wire bytes of the write segment: the command, then any payload.
  uint8_t out[I2C_SMBUS_BLOCK_MAX + 3] = {request.command};
  // The longest write is a full SMBus block: command, count and 32 data bytes, 34 of the 35 in
  // out.
  size_t outLen = 1;
  uint8_t in[I2C_SMBUS_BLOCK_MAX] = {};
  size_t inLen = 0;
  switch (size) {
    case I2C_SMBUS_QUICK: {
      // Sent from here because the code below drops segments of length 0.
      std::vector<I2cMessage> messages{{address, read, nullptr, 0}};
      return transfer(messages);
    }
    case I2C_SMBUS_BYTE:
      if (read) {
        // A byte read sends no command; a byte write sends the command as its only data.
        outLen = 0;
        inLen = 1;
      }
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read) {
        inLen = 1;
      } else {
        out[outLen++] = data->byte;
      }
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
      if (!read || size == I2C_SMBUS_PROC_CALL) {
        // Low byte first: 0x1234 goes out as 0x34, 0x12.
        out[outLen++] = static_cast<uint8_t>(data->word & 0xFF);
        out[outLen++] = static_cast<uint8_t>(data->word >> 8);
      }
      if (read || size == I2C_SMBUS_PROC_CALL) {
        inLen = 2;
      }
      break;
    case I2C_SMBUS_BLOCK_DATA:
      if (read) {
        return -EOPNOTSUPP;
      }
      if (!BlockLengthValid(data->block[0])) {
        return -EINVAL;
      }
      // Copies the count too, since an SMBus block carries it on the wire; the I2C block below
      // leaves it out.
      std::memcpy(out + outLen, data->block, data->block[0] + 1u);
      outLen += data->block[0] + 1u;
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      if (!BlockLengthValid(data->block[0])) {
        return -EINVAL;
      }
      if (read) {
        inLen = data->block[0];
      } else {
        std::memcpy(out + outLen, data->block + 1, data->block[0]);
        outLen += data->block[0];
      }
      break;
    default:  // I2C_SMBUS_BLOCK_PROC_CALL needs a length-prefixed read
      return -EOPNOTSUPP;
  }

  std::vector<I2cMessage> messages;
  if (outLen > 0) {
    messages.push_back({address, false, out, outLen});
  }
  if (inLen > 0) {
    messages.push_back({address, true, in, inLen});
  }
  const long result = transfer(messages);
  if (result < 0 || inLen == 0) {
    return result;
  }
  if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA) {
    data->byte = in[0];
  } else if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) {
    data->word = static_cast<uint16_t>(in[0] | (in[1] << 8));
  } else {
    // block[0] already holds the count that set inLen.
    std::memcpy(data->block + 1, in, inLen);
  }
  return 0;
}

}  // namespace qnhwsim
