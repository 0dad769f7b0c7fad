// Interposed path calls: stat family, access, mknod, unlink and /dev listings (scandir).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "next_symbol.h"
#include "real_libc.h"
#include "routing.h"
#include "shim_state.h"

extern "C" {
// Programs built against older glibc headers reach stat and mknod through these versioned entry
// points, which newer headers no longer declare. Declaring them here gives the definitions below a
// matching prototype and C linkage.
int __xstat(int ver, const char* path, struct stat* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat64(int ver, const char* path, struct stat64* st);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);
int __xmknod(int ver, const char* path, mode_t mode, dev_t* dev);
int __xmknodat(int ver, int dirfd, const char* path, mode_t mode, dev_t* dev);
}

namespace {

// The stat64 layouts differ from struct stat on 32-bit targets: copy by field.
void CopyStat(const struct stat& from, struct stat64* to) {
  // Clearing first gives padding and any field not copied below a fixed value, not whatever the
  // caller's buffer held.
  memset(to, 0, sizeof *to);
  to->st_dev = from.st_dev;
  to->st_ino = from.st_ino;
  to->st_mode = from.st_mode;
  to->st_nlink = from.st_nlink;
  to->st_uid = from.st_uid;
  to->st_gid = from.st_gid;
  to->st_rdev = from.st_rdev;
  to->st_size = from.st_size;
  to->st_blksize = from.st_blksize;
  to->st_blocks = from.st_blocks;
  to->st_atim = from.st_atim;
  to->st_mtim = from.st_mtim;
  to->st_ctim = from.st_ctim;
}

// Devices fill only a struct stat, so the answer lands in a local and is converted afterwards. The
// caller's buffer is written only on success: a claimed failure returns -1 with errno already set
// by the routing, and an empty result tells the caller to go on to libc.
std::optional<int> RouteStat64(int dirfd, const char* path, struct stat64* st) {
  struct stat plain {};
  std::optional<int> r = qnhwsim::RouteStat(dirfd, path, &plain);
  if (r && *r == 0)
    CopyStat(plain, st);
  return r;
}

// Appends the devices' entries for `dir` that the caller's filter accepts,
// then re-sorts the list with the caller's comparison.
template <class Dirent>
int AddDeviceEntries(const char* dir, Dirent*** list, int count, int (*filter)(const Dirent*),
                     int (*compar)(const Dirent**, const Dirent**)) {
  // A negative count means the real scandir failed, so there is no list to extend and its errno
  // must reach the caller. Routing() is also false while this thread is inside the shim, which
  // keeps the models' own listings free of device entries.
  if (count < 0 || !qnhwsim::Routing())
    return count;
  std::vector<std::string> names;
  {
    // While this scope lives, file calls made on this thread by the path lookup or by DirEntries
    // go to libc and are not routed again. It closes before the filter and comparison run, because
    // those belong to the program and their calls must still be routed.
    qnhwsim::ShimScope scope;
    std::string abs = qnhwsim::AbsolutePath(AT_FDCWD, dir);
    // Devices are asked about "/dev" even when the program listed "/dev/". The size test keeps the
    // root directory as "/" and also covers the empty string returned when the path could not be
    // resolved.
    while (abs.size() > 1 && abs.back() == '/')
      abs.pop_back();
    for (qnhwsim::Device* device : qnhwsim::Devices()) {
      for (std::string& name : device->DirEntries(abs))
        names.push_back(std::move(name));
    }
  }
  for (const std::string& name : names) {
    // A name already listed, by the real directory or by an earlier device, is not added twice.
    // Since count grows with each addition, the search also covers entries added by this loop.
    bool present = false;
    for (int i = 0; i < count && !present; ++i)
      present = name == (*list)[i]->d_name;
    // The name needs room for its terminating NUL: with a d_name of 256 bytes, 255 characters fit
    // and 256 are skipped.
    if (present || name.size() >= sizeof(Dirent{}.d_name))
      continue;
    // The caller of scandir releases each entry with free(), so entries must come from the C
    // allocator and not from new.
    auto* entry = static_cast<Dirent*>(calloc(1, sizeof(Dirent)));
    if (entry == nullptr)
      break;
    // Zero is avoided because some readers take an inode number of 0 for a deleted entry. All
    // fields are set before the filter runs, since it may look at any of them.
    entry->d_ino = 1;
    entry->d_reclen = sizeof(Dirent);
    entry->d_type = DT_CHR;
    memcpy(entry->d_name, name.c_str(), name.size() + 1);
    if (filter != nullptr && filter(entry) == 0) {
      free(entry);
      continue;
    }
    // The array came from the real scandir's allocator, so it can be resized here. The result goes
    // to a temporary first: if realloc fails, the old array is still valid and is returned with
    // the entries gathered so far. With count 3, the array grows to 4 pointers, the new entry goes
    // to index 3 and count becomes 4.
    auto* grown = static_cast<Dirent**>(realloc(*list, sizeof(Dirent*) * (count + 1)));
    if (grown == nullptr) {
      free(entry);
      break;
    }
    *list = grown;
    (*list)[count++] = entry;
  }
  // The real scandir sorted only its own entries and the new ones sit at the end, so the whole
  // list is sorted again. Without a comparison the order stays as appended. qsort passes pointers
  // to the array's elements, which is what compar expects; only the declared parameter types
  // differ.
  if (compar != nullptr && !names.empty()) {
    qsort(*list, count, sizeof(Dirent*),
          reinterpret_cast<int (*)(const void*, const void*)>(compar));
  }
  return count;
}

// Only calls without a forwarder in real_libc.h need a slot here. Each function type must match
// the C prototype of the named symbol exactly, because Get() casts the looked-up address without
// any check.
qnhwsim::NextSymbol<int (*)(const char*, struct stat64*)> next_stat64{"stat64"};
qnhwsim::NextSymbol<int (*)(const char*, struct stat64*)> next_lstat64{"lstat64"};
qnhwsim::NextSymbol<int (*)(int, const char*, struct stat64*, int)> next_fstatat64{"fstatat64"};
qnhwsim::NextSymbol<int (*)(int, const char*, struct stat*)> next_xstat{"__xstat"};
qnhwsim::NextSymbol<int (*)(int, const char*, struct stat*)> next_lxstat{"__lxstat"};
qnhwsim::NextSymbol<int (*)(int, int, const char*, struct stat*, int)> next_fxstatat{"__fxstatat"};
qnhwsim::NextSymbol<int (*)(int, const char*, struct stat64*)> next_xstat64{"__xstat64"};
qnhwsim::NextSymbol<int (*)(int, const char*, struct stat64*)> next_lxstat64{"__lxstat64"};
qnhwsim::NextSymbol<int (*)(int, int, const char*, struct stat64*, int)> next_fxstatat64{
    "__fxstatat64"};
qnhwsim::NextSymbol<int (*)(int, const char*, mode_t, dev_t*)> next_xmknod{"__xmknod"};
qnhwsim::NextSymbol<int (*)(int, int, const char*, mode_t, dev_t*)> next_xmknodat{"__xmknodat"};
qnhwsim::NextSymbol<int (*)(const char*, struct dirent***, int (*)(const struct dirent*),
                            int (*)(const struct dirent**, const struct dirent**))>
    next_scandir{"scandir"};
qnhwsim::NextSymbol<int (*)(const char*, struct dirent64***, int (*)(const struct dirent64*),
                            int (*)(const struct dirent64**, const struct dirent64**))>
    next_scandir64{"scandir64"};

}  // namespace

namespace qnhwsim {

// The returned pointers are dropped because only the filled slots matter. A name that is not found
// leaves its slot null, and the next Get() looks it up again.
void ResolvePathInterposers() {
  (void)next_stat64.Get();
  (void)next_lstat64.Get();
  (void)next_fstatat64.Get();
  (void)next_xstat.Get();
  (void)next_lxstat.Get();
  (void)next_fxstatat.Get();
  (void)next_xstat64.Get();
  (void)next_lxstat64.Get();
  (void)next_fxstatat64.Get();
  (void)next_xmknod.Get();
  (void)next_xmknodat.Get();
  (void)next_scandir.Get();
  (void)next_scandir64.Get();
}

}  // namespace qnhwsim

extern "C" {

// The libc side is expressed as fstatat from the current directory with no flags, which follows
// symbolic links just as stat does.
int stat(const char* path, struct stat* st) {
  if (std::optional<int> r = qnhwsim::RouteStat(AT_FDCWD, path, st))
    return *r;
  return qnhwsim::libc::FstatAt(AT_FDCWD, path, st, 0);
}

// AT_SYMLINK_NOFOLLOW makes the libc answer describe the link itself. Routing takes no such flag,
// so a claimed path gets the same answer from stat and lstat.
int lstat(const char* path, struct stat* st) {
  if (std::optional<int> r = qnhwsim::RouteStat(AT_FDCWD, path, st))
    return *r;
  return qnhwsim::libc::FstatAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  // With AT_EMPTY_PATH and an empty path the call asks about dirfd itself, like fstat, so there is
  // no path to offer. A non-empty path is routed even when the flag is set.
  if ((flags & AT_EMPTY_PATH) == 0 || path[0] != '\0') {
    if (std::optional<int> r = qnhwsim::RouteStat(dirfd, path, st))
      return *r;
  }
  return qnhwsim::libc::FstatAt(dirfd, path, st, flags);
}

int stat64(const char* path, struct stat64* st) {
  if (std::optional<int> r = RouteStat64(AT_FDCWD, path, st))
    return *r;
  auto real = next_stat64.Get();
  return real(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (std::optional<int> r = RouteStat64(AT_FDCWD, path, st))
    return *r;
  auto real = next_lstat64.Get();
  return real(path, st);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if ((flags & AT_EMPTY_PATH) == 0 || path[0] != '\0') {
    if (std::optional<int> r = RouteStat64(dirfd, path, st))
      return *r;
  }
  auto real = next_fstatat64.Get();
  return real(dirfd, path, st, flags);
}

// ver tells libc which struct layout the caller was built with. It plays no part in a device's
// answer and is only forwarded.
int __xstat(int ver, const char* path, struct stat* st) {
  if (std::optional<int> r = qnhwsim::RouteStat(AT_FDCWD, path, st))
    return *r;
  auto real = next_xstat.Get();
  return real(ver, path, st);
}

int __lxstat(int ver, const char* path, struct stat* st) {
  if (std::optional<int> r = qnhwsim::RouteStat(AT_FDCWD, path, st))
    return *r;
  auto real = next_lxstat.Get();
  return real(ver, path, st);
}

int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
  if (std::optional<int> r = qnhwsim::RouteStat(dirfd, path, st))
    return *r;
  auto real = next_fxstatat.Get();
  return real(ver, dirfd, path, st, flags);
}

int __xstat64(int ver, const char* path, struct stat64* st) {
  if (std::optional<int> r = RouteStat64(AT_FDCWD, path, st))
    return *r;
  auto real = next_xstat64.Get();
  return real(ver, path, st);
}

int __lxstat64(int ver, const char* path, struct stat64* st) {
  if (std::optional<int> r = RouteStat64(AT_FDCWD, path, st))
    return *r;
  auto real = next_lxstat64.Get();
  return real(ver, path, st);
}

int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) {
  if (std::optional<int> r = RouteStat64(dirfd, path, st))
    return *r;
  auto real = next_fxstatat64.Get();
  return real(ver, dirfd, path, st, flags);
}

int access(const char* path, int mode) {
  if (std::optional<int> r = qnhwsim::RouteAccess(AT_FDCWD, path, mode))
    return *r;
  return qnhwsim::libc::FaccessAt(AT_FDCWD, path, mode, 0);
}

// flags reach libc only; a device decides from the path and mode alone.
int faccessat(int dirfd, const char* path, int mode, int flags) {
  if (std::optional<int> r = qnhwsim::RouteAccess(dirfd, path, mode))
    return *r;
  return qnhwsim::libc::FaccessAt(dirfd, path, mode, flags);
}

int mknod(const char* path, mode_t mode, dev_t dev) {
  if (std::optional<int> r = qnhwsim::RouteMknod(AT_FDCWD, path, mode, dev))
    return *r;
  return qnhwsim::libc::MknodAt(AT_FDCWD, path, mode, dev);
}

int mknodat(int dirfd, const char* path, mode_t mode, dev_t dev) {
  if (std::optional<int> r = qnhwsim::RouteMknod(dirfd, path, mode, dev))
    return *r;
  return qnhwsim::libc::MknodAt(dirfd, path, mode, dev);
}

// The device number comes by pointer here and is read before routing, so dev must point to a valid
// value even when no device claims the path.
int __xmknod(int ver, const char* path, mode_t mode, dev_t* dev) {
  if (std::optional<int> r = qnhwsim::RouteMknod(AT_FDCWD, path, mode, *dev))
    return *r;
  auto real = next_xmknod.Get();
  // A C library may lack this versioned symbol; plain mknodat then does the same work and ver is
  // dropped.
  if (real == nullptr)
    return qnhwsim::libc::MknodAt(AT_FDCWD, path, mode, *dev);
  return real(ver, path, mode, dev);
}

int __xmknodat(int ver, int dirfd, const char* path, mode_t mode, dev_t* dev) {
  if (std::optional<int> r = qnhwsim::RouteMknod(dirfd, path, mode, *dev))
    return *r;
  auto real = next_xmknodat.Get();
  if (real == nullptr)
    return qnhwsim::libc::MknodAt(dirfd, path, mode, *dev);
  return real(ver, dirfd, path, mode, dev);
}

int unlink(const char* path) {
  if (std::optional<int> r = qnhwsim::RouteUnlink(AT_FDCWD, path))
    return *r;
  return qnhwsim::libc::UnlinkAt(AT_FDCWD, path, 0);
}

int unlinkat(int dirfd, const char* path, int flags) {
  // AT_REMOVEDIR turns the call into rmdir, which the devices are not asked about, so it goes
  // straight to libc.
  if ((flags & AT_REMOVEDIR) == 0) {
    if (std::optional<int> r = qnhwsim::RouteUnlink(dirfd, path))
      return *r;
  }
  return qnhwsim::libc::UnlinkAt(dirfd, path, flags);
}

// The real call runs first with the caller's own filter and comparison, then the device entries
// are merged into its list. A directory that cannot be read on the host therefore still fails,
// even if a device has entries for it.
int scandir(const char* dir, struct dirent*** list, int (*filter)(const struct dirent*),
            int (*compar)(const struct dirent**, const struct dirent**)) {
  auto real = next_scandir.Get();
  int count = real(dir, list, filter, compar);
  return AddDeviceEntries(dir, list, count, filter, compar);
}

int scandir64(const char* dir, struct dirent64*** list, int (*filter)(const struct dirent64*),
              int (*compar)(const struct dirent64**, const struct dirent64**)) {
  auto real = next_scandir64.Get();
  int count = real(dir, list, filter, compar);
  return AddDeviceEntries(dir, list, count, filter, compar);
}

}  // extern "C"
