// Lazily resolved pointers to the C library's definitions of the interposed calls.
#include "real_libc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qnhwsim::libc {

// RTLD_NEXT searches the objects loaded after the one holding this code. The lookup must therefore
// stay inside the shim, where it skips the shim's own definition of the same name.
void* Next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

namespace {

// Resolves once per call site; a race only repeats the same lookup.
template <class Fn>
Fn Resolve(std::atomic<Fn>& slot, const char* name) {
  Fn fn = slot.load(std::memory_order_acquire);
  // Null doubles as "not looked up yet", so a failed lookup is not remembered and is repeated on
  // the next call.
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(Next(name));
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  using Fn = int (*)(const char*, int, ...);
  // The slot is constant-initialised, so this function static needs no initialisation guard and
  // takes no lock on first use. The other forwarders rely on the same thing.
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "open");
  // Without a libc definition the kernel is called directly. syscall() reports failure as the
  // wrapper does, with -1 and errno, so callers see no difference.
  if (real == nullptr)
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  return real(path, flags, mode);
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  using Fn = int (*)(int, const char*, int, ...);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "openat");
  if (real == nullptr)
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
  return real(dirfd, path, flags, mode);
}

FILE* Fopen(const char* path, const char* mode) {
  using Fn = FILE* (*)(const char*, const char*);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "fopen");
  return real(path, mode);
}

int Fclose(FILE* file) {
  using Fn = int (*)(FILE*);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "fclose");
  return real(file);
}

int Close(int fd) {
  using Fn = int (*)(int);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "close");
  if (real == nullptr)
    return static_cast<int>(syscall(SYS_close, fd));
  return real(fd);
}

// The pointer type is variadic, like the C prototype, so that the argument is passed the way the
// real function reads it.
int Ioctl(int fd, unsigned long request, void* arg) {
  using Fn = int (*)(int, unsigned long, ...);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "ioctl");
  if (real == nullptr)
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
  return real(fd, request, arg);
}

ssize_t Read(int fd, void* buf, size_t count) {
  using Fn = ssize_t (*)(int, void*, size_t);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "read");
  if (real == nullptr)
    return syscall(SYS_read, fd, buf, count);
  return real(fd, buf, count);
}

ssize_t Write(int fd, const void* buf, size_t count) {
  using Fn = ssize_t (*)(int, const void*, size_t);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "write");
  if (real == nullptr)
    return syscall(SYS_write, fd, buf, count);
  return real(fd, buf, count);
}

int FstatAt(int dirfd, const char* path, struct stat* st, int flags) {
  using Fn = int (*)(int, const char*, struct stat*, int);
  static std::atomic<Fn> slot{nullptr};
  // Some glibc builds provide fstatat only as a statically linked wrapper, so this lookup can come
  // back empty; the system call then takes its place, under the name the target architecture gives
  // it.
  Fn real = Resolve(slot, "fstatat");
  if (real == nullptr) {
#ifdef SYS_newfstatat
    return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, st, flags));
#else
    return static_cast<int>(syscall(SYS_fstatat64, dirfd, path, st, flags));
#endif
  }
  return real(dirfd, path, st, flags);
}

int FaccessAt(int dirfd, const char* path, int mode, int flags) {
  using Fn = int (*)(int, const char*, int, int);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "faccessat");
  return real(dirfd, path, mode, flags);
}

int MknodAt(int dirfd, const char* path, mode_t mode, dev_t dev) {
  using Fn = int (*)(int, const char*, mode_t, dev_t);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "mknodat");
  return real(dirfd, path, mode, dev);
}

int UnlinkAt(int dirfd, const char* path, int flags) {
  using Fn = int (*)(int, const char*, int);
  static std::atomic<Fn> slot{nullptr};
  Fn real = Resolve(slot, "unlinkat");
  return real(dirfd, path, flags);
}

namespace {

using ExitFn = void (*)(int);
// These two slots stand outside their functions because ResolveSignalSafeCalls must fill them
// without a probe call, which would end the process.
std::atomic<ExitFn> exitSlot{nullptr};
std::atomic<ExitFn> underscoreExitSlot{nullptr};

}  // namespace

// The real exit runs the atexit handlers and flushes stdio before ending the process. The system
// call is reached only when the lookup found nothing, and it skips both.
void Exit(int status) {
  if (ExitFn real = Resolve(exitSlot, "exit"))
    real(status);
  syscall(SYS_exit_group, status);
  // syscall() is not declared as non-returning, so this tells the compiler that the [[noreturn]]
  // promise holds.
  __builtin_unreachable();
}

// Ends the process without exit handlers on either route, so here the fallback behaves like the
// real call.
void UnderscoreExit(int status) {
  if (ExitFn real = Resolve(underscoreExitSlot, "_exit"))
    real(status);
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

void ResolveSignalSafeCalls() {
  // The probes below fail on purpose and set errno, for example EBADF for descriptor -1 and ENOENT
  // for an empty path. The program being started must not see those values.
  const int saved = errno;
  // Calls on an invalid descriptor or an empty path do nothing but fill the lookup slots.
  (void)Read(-1, nullptr, 0);
  (void)Write(-1, nullptr, 0);
  (void)Close(-1);
  (void)Open("", O_RDONLY, 0);
  (void)OpenAt(AT_FDCWD, "", O_RDONLY, 0);
  (void)Ioctl(-1, 0, nullptr);
  struct stat st {};
  (void)FstatAt(AT_FDCWD, "", &st, 0);
  (void)FaccessAt(AT_FDCWD, "", F_OK, 0);
  (void)MknodAt(AT_FDCWD, "", 0, 0);
  (void)UnlinkAt(AT_FDCWD, "", 0);
  (void)Resolve(exitSlot, "exit");
  (void)Resolve(underscoreExitSlot, "_exit");
  errno = saved;
}

}  // namespace qnhwsim::libc
