// The table of simulated boards and the /proc/cpuinfo text a 32-bit Raspberry Pi OS kernel prints
// for each.
#include "board/board_description.h"

#include <cstdio>
#include <cstdlib>

namespace qnhwsim {
namespace {

// Builds a fixed table of board descriptions on first use and answers lookups from it. Each entry
// joins a memory layout, a generated cpuinfo text and device-tree values, so the views a program
// may consult come from one place. The process's own board is chosen once from the environment, by
// a search of the same table, and kept until exit. The later entries are Pi 3 variants that differ
// in the cpuinfo text alone.
constexpr uint32_t kMiB = 1024 * 1024;

enum class Cpu { kArm1176, kCortexA53, kCortexA72 };

// Gives one block per core, numbered from 0: one for the ARM1176, four for the Cortex chips. Each
// block ends with an empty line, so the board records that CpuinfoText() appends start as a
// paragraph of their own.
std::string ProcessorBlocks(Cpu cpu) {
  struct Core {
    const char* modelName;
    const char* bogomips;
    const char* features;
    const char* part;
    const char* revision;
    int count;
  };
  Core core{};
  switch (cpu) {
    case Cpu::kArm1176:
      core = {"ARMv6-compatible processor rev 7 (v6l)",
              "697.95",
              "half thumb fastmult vfp edsp java tls ",
              "0xb76",
              "7",
              1};
      break;
    case Cpu::kCortexA53:
      core = {"ARMv7 Processor rev 4 (v7l)",
              "38.40",
              "half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm "
              "crc32 ",
              "0xd03",
              "4",
              4};
      break;
    case Cpu::kCortexA72:
      core = {"ARMv7 Processor rev 3 (v7l)",
              "108.00",
              "half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae evtstrm "
              "crc32 ",
              "0xd08",
              "3",
              4};
      break;
  }
  std::string text;
  for (int i = 0; i < core.count; ++i) {
    text += "processor\t: " + std::to_string(i) + "\n";
    text += std::string("model name\t: ") + core.modelName + "\n";
    text += std::string("BogoMIPS\t: ") + core.bogomips + "\n";
    text += std::string("Features\t: ") + core.features + "\n";
    text += "CPU implementer\t: 0x41\n";
    text += "CPU architecture: 7\n";
    text += "CPU variant\t: 0x0\n";
    text += std::string("CPU part\t: ") + core.part + "\n";
    text += std::string("CPU revision\t: ") + core.revision + "\n\n";
  }
  return text;
}

// The lines after the processor blocks; an empty field leaves its line out.
struct BoardRecords {
  std::string hardware;
  std::string revision;
  std::string serial;
  std::string model;
  bool revisionLast = false;  // Revision as the final line, with no newline after it
};

std::string CpuinfoText(Cpu cpu, const BoardRecords& r) {
  std::string text = ProcessorBlocks(cpu);
  if (!r.hardware.empty())
    text += "Hardware\t: " + r.hardware + "\n";
  // Revision is written here or at the very end, never in both places.
  if (!r.revision.empty() && !r.revisionLast)
    text += "Revision\t: " + r.revision + "\n";
  if (!r.serial.empty())
    text += "Serial\t\t: " + r.serial + "\n";
  if (!r.model.empty())
    text += "Model\t\t: " + r.model + "\n";
  // With revision a02082 the text then ends right after the final 2, so a reader meets end of file
  // where it would otherwise find a newline.
  if (!r.revision.empty() && r.revisionLast)
    text += "Revision\t: " + r.revision;
  return text;
}

BoardProfile Bcm2835Layout(const std::string& name) {
  BoardProfile p;
  p.name = name;
  p.periphPhysBase = 0x20000000;
  p.periphSize = 0x02000000;
  // 0x1C000000 + 0x04000000 = 0x20000000: the window ends exactly where the peripherals begin.
  p.vcPhysBase = 0x1C000000;  // top 64 MiB of 512 MiB
  p.vcSize = 64 * kMiB;
  return p;
}

BoardProfile Bcm2837Layout(const std::string& name) {
  BoardProfile p;
  p.name = name;
  p.periphPhysBase = 0x3F000000;
  p.periphSize = 0x01000000;
  p.vcPhysBase = 0x3B000000;  // 64 MiB below the peripherals of a 1 GiB board
  p.vcSize = 64 * kMiB;
  return p;
}

// The only layout that sets pi4 and the two clock rates; the others keep the defaults of
// BoardProfile. The window at 0x3C000000 ends at 0x40000000, the 1 GiB mark, far below the
// peripherals.
BoardProfile Bcm2711Layout(const std::string& name) {
  BoardProfile p;
  p.name = name;
  p.pi4 = true;
  p.periphPhysBase = 0xFE000000;
  p.periphSize = 0x01800000;
  p.vcPhysBase = 0x3C000000;  // inside the first GiB, which the legacy DMA channels reach
  p.vcSize = 64 * kMiB;
  p.plldMhz = 750;
  p.oscMhz = 54;
  return p;
}

// Three cells an entry: bus address, physical address, size. Bus 0x7e000000 appears at physical
// 0x20000000 for 32 MiB.
const std::vector<uint32_t> kBcm2835Ranges = {0x7e000000, 0x20000000, 0x02000000};
const std::vector<uint32_t> kBcm2837Ranges = {0x7e000000, 0x3f000000, 0x01000000,
                                              0x40000000, 0x40000000, 0x00001000};
// Four cells an entry here, as the physical address takes two, high half first. The second cell is
// therefore 0, and the peripheral base 0xfe000000 is in the third; code that expects the
// three-cell form would read a base of 0.
const std::vector<uint32_t> kBcm2711Ranges = {0x7e000000, 0x00000000, 0xfe000000, 0x01800000,
                                              0x7c000000, 0x00000000, 0xfc000000, 0x02000000,
                                              0x40000000, 0x00000000, 0xff800000, 0x00800000};
// Bus address, physical address, size, for memory as DMA sees it: physical 0x1C000000 is bus
// 0x5C000000 here. With the 0xc0000000 base of the next table, physical 0x3B000000 is bus
// 0xFB000000.
const std::vector<uint32_t> kBcm2835DmaRanges = {0x40000000, 0x00000000, 0x20000000};
const std::vector<uint32_t> kBcm2837DmaRanges = {0xc0000000, 0x00000000, 0x3f000000};
const std::vector<uint32_t> kBcm2711DmaRanges = {0xc0000000, 0x00000000, 0x00000000, 0x40000000};

// The records reach the cpuinfo text only. Revision and model are fixed, so "no-revision" lacks
// its cpuinfo line while the device tree still gives 0xa02082.
BoardDescription Pi3(const std::string& name, BoardRecords records) {
  BoardDescription d;
  d.profile = Bcm2837Layout(name);
  d.cpuinfo = CpuinfoText(Cpu::kCortexA53, records);
  d.revision = 0xa02082;
  d.model = "Raspberry Pi 3 Model B Rev 1.2";
  d.socRanges = kBcm2837Ranges;
  d.socDmaRanges = kBcm2837DmaRanges;
  return d;
}

BoardRecords Pi3Records() {
  return {"BCM2709", "a02082", "00000000c1a2b3d4", "Raspberry Pi 3 Model B Rev 1.2"};
}

// The order of the pushes is the order BoardNames() reports. Names must be unique, since a lookup
// stops at the first match.
std::vector<BoardDescription> BuildTable() {
  std::vector<BoardDescription> table;

  BoardDescription pi0;
  pi0.profile = Bcm2835Layout("pi0");
  pi0.cpuinfo = CpuinfoText(Cpu::kArm1176,
                            {"BCM2835", "900093", "000000003e5f7a10", "Raspberry Pi Zero Rev 1.3"});
  // The same code as the hex digits in the cpuinfo text above, but a separate literal: change both
  // together.
  pi0.revision = 0x900093;
  pi0.model = "Raspberry Pi Zero Rev 1.3";
  pi0.socRanges = kBcm2835Ranges;
  pi0.socDmaRanges = kBcm2835DmaRanges;
  table.push_back(pi0);

  BoardDescription pi1;
  pi1.profile = Bcm2835Layout("pi1");
  pi1.cpuinfo = CpuinfoText(Cpu::kArm1176,
                            {"BCM2708", "000e", "00000000a7b6c5d4", "Raspberry Pi Model B Rev 2"});
  // An old-style revision code: bit 23, which marks the new style, is clear here and set in
  // 0x900093, 0xa02082 and 0xc03111.
  pi1.revision = 0x000e;
  pi1.model = "Raspberry Pi Model B Rev 2";
  pi1.socRanges = kBcm2835Ranges;
  pi1.socDmaRanges = kBcm2835DmaRanges;
  table.push_back(pi1);

  table.push_back(Pi3("pi3", Pi3Records()));

  BoardDescription pi4;
  pi4.profile = Bcm2711Layout("pi4");
  pi4.cpuinfo = CpuinfoText(
      Cpu::kCortexA72, {"BCM2711", "c03111", "10000000e3f4a5b6", "Raspberry Pi 4 Model B Rev 1.1"});
  pi4.revision = 0xc03111;
  pi4.model = "Raspberry Pi 4 Model B Rev 1.1";
  pi4.socRanges = kBcm2711Ranges;
  pi4.socDmaRanges = kBcm2711DmaRanges;
  table.push_back(pi4);

  // Broken /proc/cpuinfo texts on an otherwise healthy Pi 3.
  BoardRecords r = Pi3Records();
  r.hardware.clear();
  table.push_back(Pi3("no-hardware", r));
  // Starting again from the healthy records gives each variant a single defect instead of adding
  // to the one before.
  r = Pi3Records();
  r.revision.clear();
  table.push_back(Pi3("no-revision", r));
  r = Pi3Records();
  r.hardware = "BCM2712";
  table.push_back(Pi3("unknown-chip", r));
  r = Pi3Records();
  r.revision = "a0208z";  // the last two characters are not two hex digits
  table.push_back(Pi3("bad-revision", r));
  r = Pi3Records();
  // Not empty, so the Revision line is still printed, unlike in "no-revision".
  r.revision = "0000";
  table.push_back(Pi3("zero-revision", r));
  r = Pi3Records();
  r.revisionLast = true;
  table.push_back(Pi3("revision-no-newline", r));
  return table;
}

// The first call builds the table; initialisation of a local static is thread-safe, so concurrent
// first callers wait for one build. The entries hold their own copies of the range vectors.
const std::vector<BoardDescription>& Table() {
  static const auto* table = new std::vector<BoardDescription>(BuildTable());  // never destroyed
  return *table;
}

}  // namespace

// The match is exact, including case, and the caller gets a copy of the entry.
std::optional<BoardDescription> FindBoardDescription(const std::string& name) {
  for (const BoardDescription& d : Table()) {
    if (d.profile.name == name)
      return d;
  }
  return std::nullopt;
}

std::vector<std::string> BoardNames() {
  std::vector<std::string> names;
  for (const BoardDescription& d : Table())
    names.push_back(d.profile.name);
  return names;
}

const BoardDescription& CurrentBoardDescription() {
  // Never destroyed: threads of the shim may still ask while the process exits.
  static const BoardDescription* current = [] {
    const char* env = std::getenv("QN_HWSIM_BOARD");
    std::string name = env != nullptr && *env != '\0' ? env : kDefaultBoardName;
    std::optional<BoardDescription> d = FindBoardDescription(name);
    // Aborting, rather than falling back to the default, keeps a mistyped name from running
    // against the wrong board.
    if (!d) {
      std::fprintf(stderr, "qnhwsim: unknown board profile '%s' in QN_HWSIM_BOARD\n", name.c_str());
      std::abort();
    }
    // Copied to the heap because d ends with this lambda, while callers keep references to the
    // result.
    return new BoardDescription(*d);
  }();
  return *current;
}

const BoardProfile& CurrentBoard() {
  return CurrentBoardDescription().profile;
}

}  // namespace qnhwsim
