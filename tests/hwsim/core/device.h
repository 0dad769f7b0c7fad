// A simulated device family that the preload shim routes libc calls to.
//
// Each model (GPIO chip, board files, mailbox, physical memory, I2C bus) is one
// Device registered at load time. The interposers in core/ ask every device in
// turn whether it claims a path; descriptors a device returns from Open() are
// recorded as its own, and later calls on them (ioctl, read, write, close) go
// straight to it. Anything no device claims passes to libc unchanged.
//
// Threads: any thread of the host program may call into a device at any time,
// and the control server calls Command() on its own thread; every device guards
// its own state.
//
// Added helpers (backward compatible): ClaimDescriptor() routes a descriptor a
// device hands out from an ioctl (not from Open) to it; DirEntries() lets a device add names to
// a directory listing (scandir), and Registration<T> creates a device that
// lives until the process ends (never destroyed, so the exit report and late
// calls from other threads never meet a destroyed model). Keep all of a
// model's state inside its Device object, and make no libc file calls from
// its constructor (they run before the shim is active and go to libc).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qnhwsim {

class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;

  // Path calls. std::nullopt: not this device's path. Otherwise the result as
  // the syscall returns it, with a negative errno value for a failure
  // (-ENOENT, -EBUSY, ...). Open returns a real descriptor the device made
  // (memfd, eventfd, socketpair, dup of its memory file...).
  virtual std::optional<int> Open(const std::string& /*path*/, int /*flags*/, mode_t /*mode*/) {
    return std::nullopt;
  }
  virtual std::optional<int> Stat(const std::string& /*path*/, struct stat* /*st*/) {
    return std::nullopt;
  }
  virtual std::optional<int> Access(const std::string& /*path*/, int /*mode*/) {
    return std::nullopt;
  }
  virtual std::optional<int> Mknod(const std::string& /*path*/, mode_t /*mode*/, dev_t /*dev*/) {
    return std::nullopt;
  }
  virtual std::optional<int> Unlink(const std::string& /*path*/) { return std::nullopt; }

  // The paths this device may claim in Open, Stat, Access and Unlink, as a nullptr-terminated
  // list of absolute paths with empty and "." components dropped; one that ends with '/'
  // stands for that directory and everything under it. Paths no device lists (and no node a
  // device claimed in Mknod) go to libc without the device being asked, so the list must
  // cover every path the device claims. The default, "/dev/", suits a model of device nodes.
  // Must not allocate or lock: it is asked on every path call, in signal handlers too.
  virtual const char* const* PathPatterns() const {
    static const char* const kDeviceNodes[] = {"/dev/", nullptr};
    return kDeviceNodes;
  }

  // Names this device adds to the listing of directory `dir` (e.g. "gpiochip0"
  // for "/dev"); empty when it adds none.
  virtual std::vector<std::string> DirEntries(const std::string& /*dir*/) { return {}; }

  // Descriptor calls, only for descriptors this device returned from Open.
  // std::nullopt: let libc handle it on the real descriptor.
  virtual std::optional<long> Ioctl(int /*fd*/, unsigned long /*request*/, void* /*arg*/) {
    return std::nullopt;
  }
  virtual std::optional<long> Read(int /*fd*/, void* /*buf*/, size_t /*count*/) {
    return std::nullopt;
  }
  virtual std::optional<long> Write(int /*fd*/, const void* /*buf*/, size_t /*count*/) {
    return std::nullopt;
  }
  // Called before the real close of a descriptor this device owns.
  virtual void Closed(int /*fd*/) {}

  // Control protocol: words[0] is the command name. Return the reply line
  // (no newline, starting "ok" or "error") or std::nullopt when the command
  // is not this device's.
  virtual std::optional<std::string> Command(const std::vector<std::string>& /*words*/) {
    return std::nullopt;
  }

  // The names of the commands Command() answers, for `help`.
  virtual std::vector<std::string> CommandNames() const { return {}; }

  // Lines for the exit report (QN_HWSIM_REPORT), written when the host
  // program exits, so a test can inspect what a finished process left behind.
  virtual std::vector<std::string> Report() { return {}; }
};

// Registers a device for the life of the process. Called from static
// initialisers of the model files; safe before main().
void RegisterDevice(Device* device);

// Routes later ioctl/read/write/close calls on `fd`, a descriptor the device
// created outside Open (e.g. one an ioctl returns), to `device`. Any thread.
void ClaimDescriptor(int fd, Device* device);

// Runs one control command line as the control socket would; used by the
// start-up commands of QN_HWSIM_INIT and by models that drive each other.
std::string RunCommand(const std::string& line);

// Creates one T and registers it for the life of the process; use as a
// namespace-scope static in the model's .cpp: `static Registration<MyDevice> reg;`.
template <class T>
class Registration {
 public:
  Registration() : device_(new T) { RegisterDevice(device_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  T& device() const { return *device_; }

 private:
  T* device_;  // intentionally never deleted
};

}  // namespace qnhwsim
