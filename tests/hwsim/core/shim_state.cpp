// Re-entrancy guard, descriptor owner table and device registry of the shim.
#include "shim_state.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>

namespace qnhwsim {
namespace {

// initial-exec: the shim is loaded at start-up, and the access must not allocate.
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;

// Until start-up sets this flag, Routing() is false and path calls go to libc.
std::atomic<bool> g_routing{false};

constexpr int kMaxFds = 1 << 16;
// Indexed by descriptor, 0 to 65535; null means no device owns it. SetOwner refuses larger
// numbers, and RouteOpen then gives up the open with EMFILE.
std::atomic<Device*> g_owner[kMaxFds];

constexpr int kMaxDevices = 32;
std::atomic<Device*> g_devices[kMaxDevices];
std::atomic<int> g_deviceCount{0};

}  // namespace

// A depth and not a flag, so scopes can nest: leaving the inner one takes 2 to 1 and routing stays
// off. The count is per thread, so other threads are still routed.
ShimScope::ShimScope() {
  ++t_depth;
}
ShimScope::~ShimScope() {
  --t_depth;
}

bool Routing() {
  return t_depth == 0 && g_routing.load(std::memory_order_acquire);
}

void SetRoutingEnabled() {
  g_routing.store(true, std::memory_order_release);
}

Device* OwnerOf(int fd) {
  if (fd < 0 || fd >= kMaxFds)
    return nullptr;
  return g_owner[fd].load(std::memory_order_acquire);
}

bool SetOwner(int fd, Device* device) {
  if (fd < 0 || fd >= kMaxFds)
    return false;
  g_owner[fd].store(device, std::memory_order_release);
  return true;
}

Device* TakeOwner(int fd) {
  if (fd < 0 || fd >= kMaxFds)
    return nullptr;
  // The exchange hands the device to just one of several racing closers, so Closed() runs once per
  // ownership.
  return g_owner[fd].exchange(nullptr, std::memory_order_acq_rel);
}

void ClaimDescriptor(int fd, Device* device) {
  SetOwner(fd, device);
}

void RegisterDevice(Device* device) {
  // The count rises before the pointer is stored and may pass kMaxDevices. Readers therefore clamp
  // it and skip null slots.
  int index = g_deviceCount.fetch_add(1, std::memory_order_acq_rel);
  if (index < kMaxDevices)
    g_devices[index].store(device, std::memory_order_release);
}

int DeviceCount() {
  const int count = g_deviceCount.load(std::memory_order_acquire);
  return count > kMaxDevices ? kMaxDevices : count;
}

Device* DeviceAt(int index) {
  if (index < 0 || index >= kMaxDevices)
    return nullptr;
  return g_devices[index].load(std::memory_order_acquire);
}

// Builds a snapshot in registration order. It allocates, so code that may run in a signal handler
// uses DeviceCount() and DeviceAt().
std::vector<Device*> Devices() {
  std::vector<Device*> out;
  int count = g_deviceCount.load(std::memory_order_acquire);
  if (count > kMaxDevices)
    count = kMaxDevices;
  for (int i = 0; i < count; ++i) {
    if (Device* d = g_devices[i].load(std::memory_order_acquire))
      out.push_back(d);
  }
  return out;
}

// An empty result means failure. With dirfd open on /dev, "a/b" gives "/dev/a/b"; "." and ".." are
// kept.
std::string AbsolutePath(int dirfd, const char* path) {
  if (path == nullptr)
    return {};
  if (path[0] == '/')
    return path;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr)
      return {};
  } else {
    std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t n = readlink(link.c_str(), base, sizeof base - 1);
    if (n <= 0)
      return {};
    base[n] = '\0';
  }
  std::string out = base;
  if (out.empty() || out.back() != '/')
    out += '/';
  return out + path;
}

}  // namespace qnhwsim
