// /dev/i2c-1 as i2c-dev presents it, with the front panel's MCP23017 at 0x20 and its INT pin on
// GPIO 4.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"
#include "i2c/i2c_message.h"
#include "i2c/mcp23017_model.h"

namespace qnhwsim {

// Threads: the host program's threads call the path and descriptor
// operations, the control server calls Command(); all state is guarded by
// mutex_. INT changes are passed to the GPIO model while mutex_ is held, so
// that line 4 sees them in order (lock order: this device, then the GPIO
// model).
class I2cBusDevice : public Device {
 public:
  static constexpr const char* kPath = "/dev/i2c-1";
  static constexpr unsigned kMajor = 89;  // i2c-dev
  static constexpr unsigned kMinor = 1;
  static constexpr unsigned kIntGpioLine = 4;  // the expander's INTA
  static constexpr size_t kMaxMessageBytes = 8192;

  I2cBusDevice();

  std::optional<int> Open(const std::string& path, int flags, mode_t mode) override;
  std::optional<int> Stat(const std::string& path, struct stat* st) override;
  std::optional<int> Access(const std::string& path, int mode) override;
  std::vector<std::string> DirEntries(const std::string& dir) override;
  std::optional<long> Ioctl(int fd, unsigned long request, void* arg) override;
  std::optional<long> Read(int fd, void* buf, size_t count) override;
  std::optional<long> Write(int fd, const void* buf, size_t count) override;
  void Closed(int fd) override;
  std::optional<std::string> Command(const std::vector<std::string>& words) override;
  std::vector<std::string> Report() override;

 private:
  enum class Fault { kNone, kNoDevice, kNoBus, kErrorsFrom };

  long RdWr(const i2c_rdwr_ioctl_data* request);
  // One bus transfer: counts it, applies the injected fault, runs the
  // segments against the chip and follows INT onto line 4.
  long Transfer(std::vector<I2cMessage>& messages);
  // Callers hold mutex_.
  long TransferLocked(std::vector<I2cMessage>& messages);
  // Drives line 4 when INTA's level differs from what was last driven (or
  // nothing was driven yet).
  void SyncIntLineLocked();
  std::string FaultCommandLocked(const std::vector<std::string>& words);
  std::optional<std::string> ChipCommandLocked(const std::vector<std::string>& words);

  std::mutex mutex_;
  Mcp23017Model chip_;               // guarded by mutex_
  std::map<int, uint16_t> slaveOf_;  // guarded by mutex_: fd -> I2C_SLAVE address
  Fault fault_ = Fault::kNone;       // guarded by mutex_
  uint64_t passesLeft_ = 0;          // guarded by mutex_: kErrorsFrom only
  uint64_t transfers_ = 0;           // guarded by mutex_
  uint64_t failedTransfers_ = 0;     // guarded by mutex_
  bool intLine_ = true;              // guarded by mutex_: level last driven on line 4
  bool intLineDriven_ = false;       // guarded by mutex_: line 4 has been driven at all
};

}  // namespace qnhwsim
