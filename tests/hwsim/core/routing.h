// Offering intercepted libc calls to the devices; std::nullopt means "not ours, call libc".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace qnhwsim {

// Each runs on the calling thread of the host program. A claimed call returns
// the libc-style result (-1 with errno set on failure).
std::optional<int> RouteOpen(int dirfd, const char* path, int flags, mode_t mode);
std::optional<int> RouteStat(int dirfd, const char* path, struct stat* st);
std::optional<int> RouteAccess(int dirfd, const char* path, int mode);
std::optional<int> RouteMknod(int dirfd, const char* path, mode_t mode, dev_t dev);
std::optional<int> RouteUnlink(int dirfd, const char* path);
std::optional<long> RouteIoctl(int fd, unsigned long request, void* arg);
std::optional<long> RouteRead(int fd, void* buf, size_t count);
std::optional<long> RouteWrite(int fd, const void* buf, size_t count);
// Tells the owner of fd that it is being closed (before the real close).
void RouteClose(int fd);

// Open flags equivalent to an fopen mode string ("r", "w+", "ae"...).
int FopenModeFlags(const char* mode);

}  // namespace qnhwsim
