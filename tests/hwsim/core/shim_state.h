// Process-wide state of the shim: activation, re-entrancy guard, descriptor owners, devices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device.h"

namespace qnhwsim {

// While a ShimScope lives on a thread, that thread's libc calls are not routed
// to devices (the models' own I/O goes straight to libc). Any thread.
class ShimScope {
 public:
  ShimScope();
  ~ShimScope();
  ShimScope(const ShimScope&) = delete;
  ShimScope& operator=(const ShimScope&) = delete;
};

// True once start-up has finished and the calling thread is outside the shim:
// only then are calls offered to the devices. Any thread.
bool Routing();

// Marks start-up finished (start-up code only).
void SetRoutingEnabled();

// Owner of a descriptor returned by a device's Open, or nullptr. Any thread;
// one atomic load.
Device* OwnerOf(int fd);
// Records (or with nullptr forgets) the owner; false when fd is beyond the table.
bool SetOwner(int fd, Device* device);
// Forgets and returns the owner of fd.
Device* TakeOwner(int fd);

// The registered devices, in registration order. Any thread.
std::vector<Device*> Devices();
// The same without allocating: the count, and device i (nullptr while it is being
// registered). Async-signal-safe.
int DeviceCount();
Device* DeviceAt(int index);

// Absolute form of a path given relative to dirfd (AT_FDCWD or a directory
// descriptor); empty when it cannot be resolved.
std::string AbsolutePath(int dirfd, const char* path);

}  // namespace qnhwsim
