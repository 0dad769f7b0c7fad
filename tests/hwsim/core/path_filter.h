// Which paths the devices may claim, decided without allocating or locking.
//
// Every path call of the program passes through the shim, including calls made from signal
// handlers (a sanitizer's report path opening /proc/self/exe) and calls made while the program
// holds the allocator's lock. Such a call must not allocate or lock, so a path no device can
// claim is recognised here, on the stack, and handed to libc untouched. Any thread.
#pragma once

#include <cstddef>

namespace qnhwsim {

// Room for a normalised absolute path, small enough for a signal handler's stack; longer
// paths are always offered to the devices.
constexpr size_t kFilterPathMax = 1024;

// The absolute form of `path` (relative to `dirfd`, AT_FDCWD or a directory descriptor) with
// empty and "." components dropped, as the models normalise it, in `out`. False when it cannot
// be resolved or does not fit. Async-signal-safe.
bool NormalizedAbsolute(int dirfd, const char* path, char* out, size_t cap);

// True when some device's PathPatterns(), or a device node made by mknod, may match the
// normalised absolute path. Async-signal-safe.
bool MayBeClaimed(const char* normalized);

// Records a path a device claimed in mknod, so later calls on it are offered to the devices.
// Paths that do not fit the table make every path be offered from then on. Any thread.
void RememberNode(const char* normalized);

}  // namespace qnhwsim
