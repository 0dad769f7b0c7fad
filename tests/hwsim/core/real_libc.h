// The C library's own versions of the calls the shim interposes, for the shim and its models.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace qnhwsim::libc {

// Each forwards to the next definition after the shim (normally libc), found
// once with dlsym(RTLD_NEXT). Any thread.
int Open(const char* path, int flags, mode_t mode);
int OpenAt(int dirfd, const char* path, int flags, mode_t mode);
FILE* Fopen(const char* path, const char* mode);
int Fclose(FILE* file);
int Close(int fd);
int Ioctl(int fd, unsigned long request, void* arg);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
int FstatAt(int dirfd, const char* path, struct stat* st, int flags);
int FaccessAt(int dirfd, const char* path, int mode, int flags);
int MknodAt(int dirfd, const char* path, mode_t mode, dev_t dev);
int UnlinkAt(int dirfd, const char* path, int flags);
[[noreturn]] void Exit(int status);
[[noreturn]] void UnderscoreExit(int status);

// Looks up the next definition of `name` after the shim; nullptr if none.
void* Next(const char* name);

// Resolves every call above (fopen and fclose aside, which no signal handler may make) now, at
// load: a program's signal handler may make their first call, and dlsym is not safe there.
// Keeps errno.
void ResolveSignalSafeCalls();

}  // namespace qnhwsim::libc
