// Simulated physical memory: one sparse memory file mapped by the shim and, natively, by programs.
#define _FILE_OFFSET_BITS 64
#include "board/physical_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "board/board_description.h"
#include "board/memory_file.h"

namespace qnhwsim {
namespace {

// On hosts with a small address space the file is mapped in windows of
// kWindowSpan bytes starting every kWindowStep bytes, so any range of up to
// kWindowSpan - kWindowStep bytes lies inside one window.
constexpr uint64_t kWindowStep = 1u << 20;
constexpr uint64_t kWindowSpan = 2u << 20;
constexpr bool kMapWhole = sizeof(void*) >= 8;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "qnhwsim: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

class MemoryFile {
 public:
  MemoryFile() : size_(PhysicalSpaceSize(CurrentBoard())) {
    fd_ = memfd_create("qnhwsim-physical-memory", MFD_CLOEXEC);
    if (fd_ < 0)
      Die("memfd_create of the physical memory");
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0)
      Die("sizing the physical memory");
    if (kMapWhole) {
      void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (p == MAP_FAILED)
        Die("mapping the physical memory");
      whole_ = static_cast<uint8_t*>(p);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

  volatile uint8_t* Bytes(uint64_t phys, size_t len) {
    if (len == 0 || phys >= size_ || len > size_ - phys)
      return nullptr;
    if (whole_ != nullptr)
      return whole_ + phys;
    std::lock_guard<std::mutex> lock(mutex_);
    if (len <= kWindowSpan - kWindowStep) {
      uint64_t start = phys / kWindowStep * kWindowStep;
      uint8_t* window = MapLocked(start, std::min(kWindowSpan, size_ - start));
      return window + (phys - start);
    }
    long page = sysconf(_SC_PAGESIZE);
    uint64_t start = phys / static_cast<uint64_t>(page) * static_cast<uint64_t>(page);
    uint8_t* mapping = MapLocked(start, static_cast<size_t>(phys + len - start));
    return mapping + (phys - start);
  }

 private:
  // A cached mapping of [start, start + len); guarded by mutex_.
  uint8_t* MapLocked(uint64_t start, uint64_t len) {
    auto key = std::make_pair(start, len);
    auto it = mappings_.find(key);
    if (it != mappings_.end())
      return it->second;
    void* p = mmap(nullptr, static_cast<size_t>(len), PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                   static_cast<off_t>(start));
    if (p == MAP_FAILED)
      Die("mapping a physical memory window");
    mappings_[key] = static_cast<uint8_t*>(p);
    return static_cast<uint8_t*>(p);
  }

  const uint64_t size_;
  int fd_ = -1;
  uint8_t* whole_ = nullptr;
  std::mutex mutex_;
  std::map<std::pair<uint64_t, uint64_t>, uint8_t*> mappings_;  // guarded by mutex_
};

MemoryFile& File() {
  static MemoryFile* file = new MemoryFile;  // lives until the process ends
  return *file;
}

}  // namespace

namespace board {

int MemoryFileDescriptor() {
  return File().fd();
}

uint64_t SdramLimit() {
  const BoardProfile& b = CurrentBoard();
  return std::min<uint64_t>(b.periphPhysBase, 0x40000000);
}

}  // namespace board

volatile uint8_t* PhysBytes(uint64_t phys, size_t len) {
  return File().Bytes(phys, len);
}

std::optional<uint64_t> BusToPhys(uint32_t bus) {
  const BoardProfile& b = CurrentBoard();
  if (bus >= b.periphBusBase && bus - b.periphBusBase < b.periphSize) {
    return uint64_t{b.periphPhysBase} + (bus - b.periphBusBase);
  }
  // The four SDRAM aliases (0x0, 0x4, 0x8, 0xC in the top bits) reach the same bytes.
  uint64_t phys = bus & 0x3FFFFFFFu;
  if (phys < board::SdramLimit())
    return phys;
  return std::nullopt;
}

}  // namespace qnhwsim
