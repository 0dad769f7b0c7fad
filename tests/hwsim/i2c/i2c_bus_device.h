// /dev/i2c-1 as i2c-dev presents it, with the front panel's MCP23017 at 0x20 and its INT pin on
// GPIO 4.
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdint>
#include <deque>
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
  // The adapter's device-tree node, where a program finds the bus clock.
  static constexpr const char* kClockPath = "/sys/class/i2c-adapter/i2c-1/of_node/clock-frequency";
  static constexpr uint32_t kDefaultSpeedHz = 100000;
  static constexpr size_t kOlatLogMax = 200000;

  I2cBusDevice();

  const char* const* PathPatterns() const override;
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
  enum class Fault { kNone, kNoDevice, kNoBus, kErrorsFrom, kFailNext };

  long RdWr(const i2c_rdwr_ioctl_data* request);
  // One bus transfer: counts it, applies the injected fault, runs the
  // segments against the chip and follows INT onto line 4.
  long Transfer(std::vector<I2cMessage>& messages);
  // Callers hold mutex_.
  // `readsIntf` is set when a read segment starts at INTFA or INTFB.
  long TransferLocked(std::vector<I2cMessage>& messages, bool* readsIntf);
  // Drives line 4 when INTA's level differs from what was last driven (or
  // nothing was driven yet); `nowNs` (CLOCK_MONOTONIC) times the INT edges.
  void SyncIntLineLocked(int64_t nowNs);
  void SyncIntLineLocked();
  // Bus timing of a transfer that succeeded: counters, pacing, the OLAT
  // record and the interrupt service time.
  void AccountLocked(const std::vector<I2cMessage>& messages, int64_t startNs, uint16_t olatBefore,
                     bool readsIntf);
  std::string LoadCommandLocked(const std::vector<std::string>& words);
  std::string OlatLogCommandLocked(const std::vector<std::string>& words);
  std::string IntTimesCommandLocked(const std::vector<std::string>& words);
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
  uint64_t failNext_ = 0;            // guarded by mutex_: kFailNext only

  // Bus timing, all guarded by mutex_. Times are CLOCK_MONOTONIC nanoseconds.
  uint32_t speedHz_ = kDefaultSpeedHz;
  bool paced_ = false;  // a transfer holds the bus for its wire time
  uint64_t loadTransfers_ = 0;
  uint64_t loadBits_ = 0;
  uint64_t loadBusNs_ = 0;
  int64_t loadSinceNs_ = 0;
  bool olatLogOn_ = false;
  std::deque<std::pair<int64_t, uint16_t>> olatLog_;  // end of the write, OLAT after it
  uint64_t olatDropped_ = 0;
  int64_t lastFallNs_ = -1;   // INTA's last fall
  bool fallServiced_ = true;  // an INTF read came after it
  bool fallCleared_ = true;   // INTA rose after it
  uint64_t falls_ = 0;
  int64_t lastServiceNs_ = 0;
  int64_t maxServiceNs_ = 0;
  int64_t lastClearNs_ = 0;
  int64_t maxClearNs_ = 0;
};

}  // namespace qnhwsim
