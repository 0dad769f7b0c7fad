// /dev/i2c-1 with the MCP23017 at 0x20: paths, descriptors, i2c-dev ioctls and transfers.
#include "i2c/i2c_bus_device.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/content_descriptor.h"
#include "gpio/gpio_input.h"
#include "i2c/smbus_transfer.h"

namespace qnhwsim {

namespace {

constexpr unsigned long kFunctions = I2C_FUNC_I2C | kSmbusFunctions;
constexpr uint16_t kMax7BitAddress = 0x7F;

Registration<I2cBusDevice> registration;

// Some i2c-dev requests, I2C_SLAVE among them, carry a plain number in the pointer argument, so it
// is converted and not dereferenced.
uintptr_t IntArg(void* arg) {
  return reinterpret_cast<uintptr_t>(arg);
}

constexpr int64_t kNsPerSecond = 1000000000;

// Bits on the wire: per segment a (repeated) start, the address byte and each data byte with
// their acknowledges; one stop at the end.
uint64_t WireBits(const std::vector<I2cMessage>& messages) {
  // The initial 1 is the stop bit. A write of two bytes gives 1 + (1 + 9 + 18) = 29 bits; a
  // one-byte write joined to a two-byte read gives 1 + 19 + 28 = 48.
  uint64_t bits = 1;
  for (const I2cMessage& message : messages) {
    bits += 1 + 9 + 9 * static_cast<uint64_t>(message.len);
  }
  return bits;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// The device-tree cell of a clock: a 32-bit big-endian number.
std::string ClockCell(uint32_t hz) {
  std::string cell(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // The highest byte goes first: 100000 is 0x000186A0 and becomes the bytes 00 01 86 A0.
    cell[static_cast<size_t>(i)] = static_cast<char>((hz >> (24 - 8 * i)) & 0xFF);
  }
  return cell;
}

}  // namespace

I2cBusDevice::I2cBusDevice() {
  // The powered chip holds INTA at rest from the start. A GPIO table shared
  // between processes is left alone until this process uses its expander, so
  // that tools run beside the program under test do not disturb line 4.
  if (getenv("QN_HWSIM_GPIO_STATE") == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    SyncIntLineLocked();
  }
}

const char* const* I2cBusDevice::PathPatterns() const {
  // "/dev/" covers far more than the bus node. Open, Stat and Access therefore compare the whole
  // path and return nullopt for what is not theirs, as opposed to a negative errno for a bus that
  // is gone.
  static const char* const kPatterns[] = {"/dev/", kClockPath, nullptr};
  return kPatterns;
}

std::optional<int> I2cBusDevice::Open(const std::string& path, int flags, mode_t /*mode*/) {
  if (path == kClockPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_ == Fault::kNoBus) {
      return -ENOENT;
    }
    // The cell is built from the speed at the time of the open, so a program has to open the node
    // again after i2c-speed to see the new clock.
    return board::OpenContentDescriptor("clock-frequency", ClockCell(speedHz_), flags);
  }
  if (path != kPath) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault_ == Fault::kNoBus) {
    return -ENOENT;
  }
  // The eventfd supplies a real descriptor number from the kernel that nothing else in the process
  // can hold meanwhile. The data never passes through it: Read, Write and Ioctl find the number in
  // slaveOf_ and serve it from the chip model.
  const int fd = eventfd(0, (flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0);
  if (fd < 0) {
    return -errno;
  }
  // Address 0 stands until the program sends I2C_SLAVE. The chip does not answer to it, so a plain
  // read or write before then fails with -ENXIO.
  slaveOf_[fd] = 0;
  SyncIntLineLocked();
  return fd;
}

std::optional<int> I2cBusDevice::Stat(const std::string& path, struct stat* st) {
  if (path == kClockPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_ == Fault::kNoBus) {
      return -ENOENT;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    // Must match the length of what ClockCell returns.
    st->st_size = 4;
    return 0;
  }
  if (path != kPath) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault_ == Fault::kNoBus) {
    return -ENOENT;
  }
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_nlink = 1;
  st->st_rdev = makedev(kMajor, kMinor);
  st->st_blksize = 4096;
  return 0;
}

std::optional<int> I2cBusDevice::Access(const std::string& path, int /*mode*/) {
  if (path != kPath) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_ == Fault::kNoBus ? -ENOENT : 0;
}

std::vector<std::string> I2cBusDevice::DirEntries(const std::string& dir) {
  if (dir != "/dev") {
    return {};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault_ == Fault::kNoBus) {
    return {};
  }
  return {"i2c-1"};
}

// The entry has to go when the descriptor closes, since the kernel reuses numbers and another file
// would otherwise be treated as the bus.
void I2cBusDevice::Closed(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  slaveOf_.erase(fd);
}

// Requests that only touch the descriptor's settings are answered in the first switch under the
// lock. Those that run a transfer wait for the second, after the lock is released, because
// Transfer takes the same non-recursive mutex.
std::optional<long> I2cBusDevice::Ioctl(int fd, unsigned long request, void* arg) {
  uint16_t slave = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slaveOf_.find(fd);
    if (it == slaveOf_.end()) {
      return std::nullopt;
    }
    switch (request) {
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE:
        if (IntArg(arg) > kMax7BitAddress) {
          return -EINVAL;
        }
        it->second = static_cast<uint16_t>(IntArg(arg));
        return 0;
      case I2C_TENBIT:
      case I2C_PEC:
        // Neither ten-bit addresses nor packet error checking is offered.
        return IntArg(arg) == 0 ? 0 : -EOPNOTSUPP;
      // Accepted without effect: the model neither retries nor times out.
      case I2C_RETRIES:
      case I2C_TIMEOUT:
        return 0;
      case I2C_FUNCS:
        if (arg == nullptr) {
          return -EFAULT;
        }
        *static_cast<unsigned long*>(arg) = kFunctions;
        return 0;
      default:
        break;
    }
    slave = it->second;
  }
  switch (request) {
    case I2C_RDWR:
      // The segments carry their own addresses, so the one set with I2C_SLAVE plays no part here.
      return RdWr(static_cast<const i2c_rdwr_ioctl_data*>(arg));
    case I2C_SMBUS:
      if (arg == nullptr) {
        return -EFAULT;
      }
      return RunSmbus(slave, *static_cast<const i2c_smbus_ioctl_data*>(arg),
                      [this](std::vector<I2cMessage>& messages) { return Transfer(messages); });
    default:
      return -ENOTTY;
  }
}

long I2cBusDevice::RdWr(const i2c_rdwr_ioctl_data* request) {
  if (request == nullptr) {
    return -EFAULT;
  }
  if (request->msgs == nullptr || request->nmsgs == 0 || request->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
    return -EINVAL;
  }
  std::vector<I2cMessage> messages;
  // Every segment is checked before the first one runs, so a bad one leaves the chip and the
  // transfer counters untouched. The messages keep pointers to the caller's buffers, into which
  // reads are delivered directly.
  for (uint32_t i = 0; i < request->nmsgs; ++i) {
    const i2c_msg& msg = request->msgs[i];
    if (msg.len > kMaxMessageBytes || (msg.len > 0 && msg.buf == nullptr)) {
      return -EINVAL;
    }
    if ((msg.flags & (I2C_M_TEN | I2C_M_RECV_LEN)) != 0) {
      return -EOPNOTSUPP;
    }
    messages.push_back({msg.addr, (msg.flags & I2C_M_RD) != 0, msg.buf, msg.len});
  }
  const long result = Transfer(messages);
  // Success is reported as the number of segments, not of bytes.
  return result < 0 ? result : static_cast<long>(request->nmsgs);
}

std::optional<long> I2cBusDevice::Read(int fd, void* buf, size_t count) {
  uint16_t slave = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slaveOf_.find(fd);
    if (it == slaveOf_.end()) {
      return std::nullopt;
    }
    slave = it->second;
  }
  // Longer requests are cut, not refused: asking for 10000 bytes transfers 8192 and returns 8192.
  const size_t len = count < kMaxMessageBytes ? count : kMaxMessageBytes;
  std::vector<I2cMessage> messages{{slave, true, static_cast<uint8_t*>(buf), len}};
  const long result = Transfer(messages);
  return result < 0 ? result : static_cast<long>(len);
}

std::optional<long> I2cBusDevice::Write(int fd, const void* buf, size_t count) {
  uint16_t slave = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slaveOf_.find(fd);
    if (it == slaveOf_.end()) {
      return std::nullopt;
    }
    slave = it->second;
  }
  const size_t len = count < kMaxMessageBytes ? count : kMaxMessageBytes;
  // A write segment only reads its buffer.
  std::vector<I2cMessage> messages{
      {slave, false, const_cast<uint8_t*>(static_cast<const uint8_t*>(buf)), len}};
  const long result = Transfer(messages);
  return result < 0 ? result : static_cast<long>(len);
}

// Read, Write, RdWr and the SMBus path all meet here. The lock covers the whole transfer, so
// segments of different masters do not mix.
long I2cBusDevice::Transfer(std::vector<I2cMessage>& messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t startNs = MonotonicNs();
  // Taken before any segment runs, since AccountLocked needs it to tell whether the transfer
  // changed the latches.
  const uint16_t olatBefore = chip_.Olat();
  bool readsIntf = false;
  const long result = TransferLocked(messages, &readsIntf);
  if (result < 0) {
    ++failedTransfers_;
  } else {
    AccountLocked(messages, startNs, olatBefore, readsIntf);
  }
  // The clock is read again because a paced transfer has slept in AccountLocked; an INTA edge is
  // thus stamped after the wire time. Failed transfers are followed too, as segments before the
  // failing one may have reached the chip.
  SyncIntLineLocked(MonotonicNs());
  return result;
}

void I2cBusDevice::AccountLocked(const std::vector<I2cMessage>& messages, int64_t startNs,
                                 uint16_t olatBefore, bool readsIntf) {
  const uint64_t bits = WireBits(messages);
  // At 400000 Hz, 29 bits take 72500 ns. The largest transfer has about 3.1 million bits, so the
  // product stays near 3.1e15 and fits 64 bits.
  const auto busNs = static_cast<int64_t>(bits * kNsPerSecond / speedHz_);
  ++loadTransfers_;
  loadBits_ += bits;
  loadBusNs_ += static_cast<uint64_t>(busNs);
  // Only the first INTF read after a fall counts as its service; later ones find the flag set. The
  // time runs to the start of the transfer, not to its end.
  if (readsIntf && !fallServiced_) {
    fallServiced_ = true;
    lastServiceNs_ = startNs - lastFallNs_;
    if (lastServiceNs_ > maxServiceNs_) {
      maxServiceNs_ = lastServiceNs_;
    }
  }
  const int64_t endNs = startNs + busNs;
  if (paced_) {
    // The bus stays held, as the wire is, until the transfer's last bit.
    timespec until{static_cast<time_t>(endNs / kNsPerSecond),
                   static_cast<long>(endNs % kNsPerSecond)};
    // The deadline is absolute, so resuming after a signal does not lengthen the wait. mutex_
    // stays held throughout, which makes other masters and commands wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  // The latches are compared across the whole transfer, so a value changed and restored within it
  // leaves no entry. When the record is full the oldest entry makes room.
  if (olatLogOn_ && chip_.Olat() != olatBefore) {
    if (olatLog_.size() >= kOlatLogMax) {
      olatLog_.pop_front();
      ++olatDropped_;
    }
    olatLog_.emplace_back(endNs, chip_.Olat());
  }
}

long I2cBusDevice::TransferLocked(std::vector<I2cMessage>& messages, bool* readsIntf) {
  ++transfers_;
  switch (fault_) {
    case Fault::kFailNext:
      // With the count used up the case falls out of the switch and the transfer runs normally.
      if (failNext_ > 0) {
        --failNext_;
        return -EIO;
      }
      break;
    case Fault::kNoBus:
      return -ENODEV;
    case Fault::kNoDevice:
      return -ENXIO;
    case Fault::kErrorsFrom:
      if (passesLeft_ == 0) {
        return -EIO;
      }
      --passesLeft_;
      break;
    case Fault::kNone:
      break;
  }
  // Segments run in order; the first one that no device acknowledges ends
  // the transfer, as on the wire.
  for (I2cMessage& message : messages) {
    // Segments that ran before this one keep their effect on the chip, although the caller sees
    // only the error.
    if (message.address != mcp23017::kBusAddress) {
      return -ENXIO;
    }
    if (message.read) {
      // The pointer is looked at before ReadMessage, so it tells where the segment starts. The
      // test applies to the register layout with the BANK bit clear, as setting the bit moves the
      // registers to other addresses.
      if ((chip_.Iocon() & mcp23017::kIoconBank) == 0 &&
          (chip_.Pointer() == mcp23017::kIntfA || chip_.Pointer() == mcp23017::kIntfB)) {
        *readsIntf = true;
      }
      chip_.ReadMessage(message.data, message.len);
    } else {
      chip_.WriteMessage(message.data, message.len);
    }
  }
  return 0;
}

void I2cBusDevice::SyncIntLineLocked() {
  SyncIntLineLocked(MonotonicNs());
}

void I2cBusDevice::SyncIntLineLocked(int64_t nowNs) {
  const bool level = chip_.IntALevel();
  // The very first drive sets a level but is no edge, so it is neither counted nor timed.
  if (intLineDriven_ && level != intLine_) {
    if (!level) {
      lastFallNs_ = nowNs;
      fallServiced_ = false;
      fallCleared_ = false;
      ++falls_;
    } else if (!fallCleared_) {
      fallCleared_ = true;
      lastClearNs_ = nowNs - lastFallNs_;
      if (lastClearNs_ > maxClearNs_) {
        maxClearNs_ = lastClearNs_;
      }
    }
  }
  if (!intLineDriven_ || level != intLine_) {
    intLine_ = level;
    intLineDriven_ = true;
    DriveGpioInput(kIntGpioLine, level);
  }
}

}  // namespace qnhwsim
