// Interposed open, fopen, close and dup calls: device paths become device descriptors.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "next_symbol.h"
#include "real_libc.h"
#include "routing.h"
#include "shim_state.h"

extern "C" {
// Replaces libc's open, fopen, close and dup2/dup3 families in the host process. An open is
// offered to RouteOpen first; if that returns no value, the real function runs and its descriptor
// passes through Fresh, which drops a leftover device claim on that number. The closing and
// duplicating calls release a device's claim before the real call. Where the next open64, fopen or
// checked-open symbol is null, a wrapper from qnhwsim::libc is used instead.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
}

namespace {

// A descriptor libc just handed out cannot still belong to a device: the old
// one was closed behind the shim's back (e.g. by a raw syscall).
int Fresh(int fd) {
  if (fd >= 0 && qnhwsim::OwnerOf(fd) != nullptr)
    qnhwsim::RouteClose(fd);
  return fd;
}

// Callers pass a mode only when a file may be created, and reading an absent argument is
// undefined. O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; a plain
// O_DIRECTORY open yields 0.
mode_t ModeArg(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(args, int));
  }
  return 0;
}

using FopenFn = FILE* (*)(const char*, const char*);

// Shared by fopen and fopen64. A routed descriptor is wrapped in a stream with fdopen; 0666 is the
// creation mode fopen itself uses before the umask applies.
FILE* FopenVia(FopenFn real, const char* path, const char* mode) {
  int flags = qnhwsim::FopenModeFlags(mode);
  if (std::optional<int> fd = qnhwsim::RouteOpen(AT_FDCWD, path, flags, 0666)) {
    if (*fd < 0)
      return nullptr;
    FILE* file = fdopen(*fd, mode);
    if (file == nullptr) {
      // The cleanup calls can change errno, so the reason fdopen failed is kept for the caller. No
      // stream took over the descriptor, so it has to be closed here.
      int saved = errno;
      qnhwsim::RouteClose(*fd);
      qnhwsim::libc::Close(*fd);
      errno = saved;
    }
    return file;
  }
  FILE* file = real != nullptr ? real(path, mode) : qnhwsim::libc::Fopen(path, mode);
  if (file != nullptr)
    Fresh(fileno(file));
  return file;
}

qnhwsim::NextSymbol<int (*)(const char*, int, ...)> next_open64{"open64"};
qnhwsim::NextSymbol<int (*)(int, const char*, int, ...)> next_openat64{"openat64"};
qnhwsim::NextSymbol<int (*)(const char*, int)> next_open_2{"__open_2"};
qnhwsim::NextSymbol<int (*)(const char*, int)> next_open64_2{"__open64_2"};
qnhwsim::NextSymbol<int (*)(int, const char*, int)> next_openat_2{"__openat_2"};
qnhwsim::NextSymbol<int (*)(int, const char*, int)> next_openat64_2{"__openat64_2"};
qnhwsim::NextSymbol<FopenFn> next_fopen{"fopen"};
qnhwsim::NextSymbol<FopenFn> next_fopen64{"fopen64"};
qnhwsim::NextSymbol<int (*)(int, int)> next_dup2{"dup2"};
qnhwsim::NextSymbol<int (*)(int, int, int)> next_dup3{"dup3"};

}  // namespace

namespace qnhwsim {

// Calls Get on each pointer above and drops the results, so the lookups can be made at a time the
// caller picks. A pointer added above needs its line here too.
void ResolveOpenInterposers() {
  (void)next_open64.Get();
  (void)next_openat64.Get();
  (void)next_open_2.Get();
  (void)next_open64_2.Get();
  (void)next_openat_2.Get();
  (void)next_openat64_2.Get();
  (void)next_fopen.Get();
  (void)next_fopen64.Get();
  (void)next_dup2.Get();
  (void)next_dup3.Get();
}

}  // namespace qnhwsim

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  // A routed failure is also a value: a negative result is returned here and the path is not tried
  // in libc.
  if (std::optional<int> r = qnhwsim::RouteOpen(AT_FDCWD, path, flags, mode))
    return *r;
  return Fresh(qnhwsim::libc::Open(path, flags, mode));
}

// Takes the same route as open, but prefers the next open64 and uses the plain wrapper only when
// that symbol is null.
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  if (std::optional<int> r = qnhwsim::RouteOpen(AT_FDCWD, path, flags, mode))
    return *r;
  auto real = next_open64.Get();
  if (real != nullptr)
    return Fresh(real(path, flags, mode));
  return Fresh(qnhwsim::libc::Open(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  // dirfd goes along with the path, since a relative path means nothing to the routing without it.
  if (std::optional<int> r = qnhwsim::RouteOpen(dirfd, path, flags, mode))
    return *r;
  return Fresh(qnhwsim::libc::OpenAt(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  if (std::optional<int> r = qnhwsim::RouteOpen(dirfd, path, flags, mode))
    return *r;
  auto real = next_openat64.Get();
  if (real != nullptr)
    return Fresh(real(dirfd, path, flags, mode));
  return Fresh(qnhwsim::libc::OpenAt(dirfd, path, flags, mode));
}

// glibc's fortified headers call these _2 entry points for opens without a mode argument, so 0 is
// passed as the mode. Without them, such programs would bypass the routing in open.
int __open_2(const char* path, int flags) {
  if (std::optional<int> r = qnhwsim::RouteOpen(AT_FDCWD, path, flags, 0))
    return *r;
  auto real = next_open_2.Get();
  if (real != nullptr)
    return Fresh(real(path, flags));
  return Fresh(qnhwsim::libc::Open(path, flags, 0));
}

int __open64_2(const char* path, int flags) {
  if (std::optional<int> r = qnhwsim::RouteOpen(AT_FDCWD, path, flags, 0))
    return *r;
  auto real = next_open64_2.Get();
  if (real != nullptr)
    return Fresh(real(path, flags));
  return Fresh(qnhwsim::libc::Open(path, flags, 0));
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (std::optional<int> r = qnhwsim::RouteOpen(dirfd, path, flags, 0))
    return *r;
  auto real = next_openat_2.Get();
  if (real != nullptr)
    return Fresh(real(dirfd, path, flags));
  return Fresh(qnhwsim::libc::OpenAt(dirfd, path, flags, 0));
}

int __openat64_2(int dirfd, const char* path, int flags) {
  if (std::optional<int> r = qnhwsim::RouteOpen(dirfd, path, flags, 0))
    return *r;
  auto real = next_openat64_2.Get();
  if (real != nullptr)
    return Fresh(real(dirfd, path, flags));
  return Fresh(qnhwsim::libc::OpenAt(dirfd, path, flags, 0));
}

FILE* fopen(const char* path, const char* mode) {
  auto real = next_fopen.Get();
  return FopenVia(real, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  auto real = next_fopen64.Get();
  return FopenVia(real, path, mode);
}

int fclose(FILE* file) {
  // The number has to be read before Fclose, which ends the stream's life.
  if (file != nullptr)
    qnhwsim::RouteClose(fileno(file));
  return qnhwsim::libc::Fclose(file);
}

int close(int fd) {
  // Must come before the real close: once that returns, another thread may be given the same
  // number, and a late release would hit the new descriptor.
  qnhwsim::RouteClose(fd);
  return qnhwsim::libc::Close(fd);
}

int dup2(int oldfd, int newfd) {
  auto real = next_dup2.Get();
  // dup2 silently closes newfd, so its claim is released as in close. With equal numbers nothing
  // is closed: dup2(5, 5) keeps the claim on 5, while dup2(5, 7) releases 7.
  if (oldfd != newfd)
    qnhwsim::RouteClose(newfd);
  return real(oldfd, newfd);
}

int dup3(int oldfd, int newfd, int flags) {
  auto real = next_dup3.Get();
  // With equal numbers dup3 fails with EINVAL and leaves the descriptor open, so its claim must
  // stay.
  if (oldfd != newfd)
    qnhwsim::RouteClose(newfd);
  return real(oldfd, newfd, flags);
}

}  // extern "C"
