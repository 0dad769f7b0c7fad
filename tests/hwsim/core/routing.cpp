// Asks the registered devices, in order, whether they own an intercepted call.
#include "routing.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "path_filter.h"
#include "real_libc.h"
#include "shim_state.h"

namespace qnhwsim {
namespace {

// A device's answer as the syscall gives it: negative values become -1 with errno set.
template <class R, class T>
std::optional<R> SyscallResult(T value) {
  if (value < 0) {
    errno = static_cast<int>(-value);
    return R{-1};
  }
  return static_cast<R>(value);
}

// Offers an absolute path to each device in turn; `claim` asks one device. A path no device
// can claim goes back to libc before anything is allocated or locked.
template <typename Claim>
std::optional<int> RoutePath(int dirfd, const char* path, Claim claim, bool filtered = true) {
  if (!Routing())
    return std::nullopt;
  char normalized[kFilterPathMax];
  const bool known = NormalizedAbsolute(dirfd, path, normalized, sizeof normalized);
  if (filtered && known && !MayBeClaimed(normalized))
    return std::nullopt;
  ShimScope scope;
  std::string abs = AbsolutePath(dirfd, path);
  if (abs.empty())
    return std::nullopt;
  for (Device* device : Devices()) {
    if (std::optional<int> r = claim(*device, abs))
      return SyscallResult<int>(*r);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> RouteOpen(int dirfd, const char* path, int flags, mode_t mode) {
  return RoutePath(dirfd, path, [=](Device& device, const std::string& abs) {
    std::optional<int> fd = device.Open(abs, flags, mode);
    if (fd && *fd >= 0 && !SetOwner(*fd, &device)) {
      device.Closed(*fd);
      libc::Close(*fd);
      return std::optional<int>(-EMFILE);
    }
    return fd;
  });
}

std::optional<int> RouteStat(int dirfd, const char* path, struct stat* st) {
  return RoutePath(dirfd, path,
                   [st](Device& device, const std::string& abs) { return device.Stat(abs, st); });
}

std::optional<int> RouteAccess(int dirfd, const char* path, int mode) {
  return RoutePath(dirfd, path, [mode](Device& device, const std::string& abs) {
    return device.Access(abs, mode);
  });
}

// Any path may become a device node, so every mknod is offered; a node a device makes is
// remembered, so that later calls on it reach the devices.
std::optional<int> RouteMknod(int dirfd, const char* path, mode_t mode, dev_t dev) {
  std::optional<int> r = RoutePath(
      dirfd, path,
      [mode, dev](Device& device, const std::string& abs) { return device.Mknod(abs, mode, dev); },
      false);
  char normalized[kFilterPathMax];
  if (r && *r == 0 && NormalizedAbsolute(dirfd, path, normalized, sizeof normalized))
    RememberNode(normalized);
  return r;
}

std::optional<int> RouteUnlink(int dirfd, const char* path) {
  return RoutePath(dirfd, path,
                   [](Device& device, const std::string& abs) { return device.Unlink(abs); });
}

std::optional<long> RouteIoctl(int fd, unsigned long request, void* arg) {
  Device* device = OwnerOf(fd);
  if (device == nullptr || !Routing())
    return std::nullopt;
  ShimScope scope;
  if (std::optional<long> r = device->Ioctl(fd, request, arg))
    return SyscallResult<long>(*r);
  return std::nullopt;
}

std::optional<long> RouteRead(int fd, void* buf, size_t count) {
  Device* device = OwnerOf(fd);
  if (device == nullptr || !Routing())
    return std::nullopt;
  ShimScope scope;
  if (std::optional<long> r = device->Read(fd, buf, count))
    return SyscallResult<long>(*r);
  return std::nullopt;
}

std::optional<long> RouteWrite(int fd, const void* buf, size_t count) {
  Device* device = OwnerOf(fd);
  if (device == nullptr || !Routing())
    return std::nullopt;
  ShimScope scope;
  if (std::optional<long> r = device->Write(fd, buf, count))
    return SyscallResult<long>(*r);
  return std::nullopt;
}

void RouteClose(int fd) {
  if (OwnerOf(fd) == nullptr)
    return;
  ShimScope scope;
  if (Device* device = TakeOwner(fd))
    device->Closed(fd);
}

int FopenModeFlags(const char* mode) {
  int flags = 0;
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      flags = plus ? O_RDWR : O_RDONLY;
      break;
  }
  if (std::strchr(mode, 'e') != nullptr)
    flags |= O_CLOEXEC;
  if (std::strchr(mode, 'x') != nullptr)
    flags |= O_EXCL;
  return flags;
}

}  // namespace qnhwsim
