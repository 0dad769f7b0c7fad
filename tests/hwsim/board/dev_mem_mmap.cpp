// mmap of /dev/mem descriptors: refuses ranges beyond the board's physical address space.
//
// Without this a mapping past the end of the memory file would succeed and
// fault only on access; the kernel refuses it with EINVAL at mmap time.
// Every other mapping goes straight to the C library.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "board/board_description.h"
#include "board/mem_device.h"

namespace {

using MmapFn = void* (*)(void*, size_t, int, int, int, off64_t);

void* RealMmap(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  static std::atomic<MmapFn> real{nullptr};
  MmapFn fn = real.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap64"));
    if (fn == nullptr) {
#ifdef SYS_mmap2
      return reinterpret_cast<void*>(
          syscall(SYS_mmap2, addr, len, prot, flags, fd, static_cast<long>(offset >> 12)));
#else
      return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, offset));
#endif
    }
    real.store(fn, std::memory_order_release);
  }
  return fn(addr, len, prot, flags, fd, offset);
}

bool BeyondPhysicalMemory(size_t len, off64_t offset) {
  uint64_t size = qnhwsim::PhysicalSpaceSize(qnhwsim::CurrentBoard());
  if (offset < 0)
    return true;
  uint64_t start = static_cast<uint64_t>(offset);
  return start > size || len > size - start;
}

void* Mmap(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  if (fd >= 0 && !(flags & MAP_ANONYMOUS) && qnhwsim::board::IsDevMemDescriptor(fd) &&
      BeyondPhysicalMemory(len, offset)) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return RealMmap(addr, len, prot, flags, fd, offset);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* mmap(void* addr, size_t len, int prot, int flags,
                                                  int fd, off_t offset) {
  return Mmap(addr, len, prot, flags, fd, static_cast<off64_t>(offset));
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t len, int prot, int flags,
                                                    int fd, off64_t offset) {
  return Mmap(addr, len, prot, flags, fd, offset);
}

}  // extern "C"
