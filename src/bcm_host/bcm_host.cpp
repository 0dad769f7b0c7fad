// Stand-in for the Raspberry Pi host library: board facts from /proc/device-tree.
#include "bcm_host.h"
#include "bcm_host_revision.h"

#include <strings.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Answers three board questions by reading four-byte cells at fixed offsets in the device tree,
// with /proc/cpuinfo as a second source for the revision code. No state is kept between calls, so
// they may come in any order. A source that cannot be read gives a default address, or 0 for the
// model question, instead of an error.
constexpr const char* kSocRanges = "/proc/device-tree/soc/ranges";
constexpr const char* kSocDmaRanges = "/proc/device-tree/soc/dma-ranges";
constexpr const char* kRevisionCell = "/proc/device-tree/system/linux,revision";
constexpr const char* kCpuinfo = "/proc/cpuinfo";

constexpr unsigned kDefaultPeripheralAddress = 0x20000000;
constexpr unsigned kDefaultSdramAddress = 0x40000000;

// The big-endian 32-bit cell at byte `offset` of `path`.
bool ReadCell(const char* path, long offset, uint32_t* cell) {
  FILE* f = fopen(path, "rbe");
  if (f == nullptr)
    return false;
  unsigned char b[4];
  // All four bytes must arrive: a file that ends inside the cell counts as a failure, and *cell is
  // then left untouched.
  const bool ok = fseek(f, offset, SEEK_SET) == 0 && fread(b, 1, sizeof b, f) == sizeof b;
  fclose(f);
  if (!ok)
    return false;
  *cell = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  return true;
}

bool ReadCpuinfoRevision(uint32_t* revision) {
  FILE* f = fopen(kCpuinfo, "re");
  if (f == nullptr)
    return false;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    if (strncasecmp(line, "revision", 8) != 0)
      continue;
    const char* colon = strchr(line, ':');
    if (colon == nullptr)
      continue;
    char* end = nullptr;
    const unsigned long value = strtoul(colon + 1, &end, 16);
    // strtoul leaves end at its starting point when it finds no hex digits, so an empty value is
    // skipped rather than taken as revision 0.
    if (end != colon + 1) {
      *revision = static_cast<uint32_t>(value);
      found = true;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

extern "C" unsigned bcm_host_get_peripheral_address(void) {
  uint32_t address = 0;
  // Offset 4 skips the one-cell child address that opens the first entry: for the cells 7E000000
  // 3F000000 the result is 0x3F000000.
  if (!ReadCell(kSocRanges, 4, &address))
    return kDefaultPeripheralAddress;
  // Boards with two-cell parent addresses (Pi 4) put the high cell first.
  if (address == 0 && !ReadCell(kSocRanges, 8, &address))
    return kDefaultPeripheralAddress;
  return address;
}

extern "C" unsigned bcm_host_get_sdram_address(void) {
  uint32_t address = 0;
  return ReadCell(kSocDmaRanges, 0, &address) ? address : kDefaultSdramAddress;
}

extern "C" int bcm_host_is_model_pi4(void) {
  uint32_t revision = 0;
  // The second source is opened only when the device tree has no revision cell.
  if (!ReadCell(kRevisionCell, 0, &revision) && !ReadCpuinfoRevision(&revision))
    return 0;
  return bcm_host_revision::IsBcm2711(revision) ? 1 : 0;
}
