// /proc/cpuinfo and the device-tree files of the simulated board.
#include "board/board_files_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board_description.h"
#include "board/content_descriptor.h"
#include "board/path_text.h"
#include "core/real_libc.h"

namespace qnhwsim::board {
namespace {

// Answers open, stat, access and one text command for a small set of read-only virtual files. Each
// path is normalised first, then matched as the cpuinfo path or stripped of a device-tree root; a
// path that matches neither gives nullopt. DeviceTreeFile builds its contents from the current
// board description and is shared by Open, Stat and Access, so the three agree on which files
// exist. Open hands the bytes to OpenContentDescriptor, which returns a real descriptor or a
// negative errno value.
constexpr const char* kCpuinfoPath = "/proc/cpuinfo";
constexpr const char* kDeviceTreeRoots[] = {"/proc/device-tree", "/sys/firmware/devicetree/base"};
constexpr const char* kDeviceTreeDirs[] = {"", "soc", "system"};

// Puts the most significant byte first, as device-tree properties store 32-bit cells, whatever the
// host's byte order. The cell 0x7E000000 becomes the bytes 7E 00 00 00; an empty list gives an
// empty string.
std::string BigEndianCells(const std::vector<uint32_t>& cells) {
  std::string bytes;
  for (uint32_t cell : cells) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes += static_cast<char>((cell >> shift) & 0xff);
  }
  return bytes;
}

// Path relative to a device-tree root ("" for the root itself), or nullopt.
std::optional<std::string> DeviceTreeRelative(const std::string& path) {
  for (const char* root : kDeviceTreeRoots) {
    if (!IsUnder(path, root))
      continue;
    std::string rest = path.substr(std::strlen(root));
    // Drops the slash after the root: /proc/device-tree/soc/ranges leaves /soc/ranges, then
    // soc/ranges. The root itself leaves an empty string, on which substr(1) would throw.
    return rest.empty() ? rest : rest.substr(1);
  }
  return std::nullopt;
}

// Exact match, so the list must name the parent directory of each file DeviceTreeFile serves; a
// file added in a new directory needs an entry in kDeviceTreeDirs too.
bool IsDeviceTreeDir(const std::string& relative) {
  for (const char* dir : kDeviceTreeDirs) {
    if (relative == dir)
      return true;
  }
  return false;
}

// The text of QN_HWSIM_CPUINFO's file, or a negative errno value.
std::optional<std::string> ReadCustomCpuinfo(const char* file, int* error) {
  int fd = libc::Open(file, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = libc::Read(fd, chunk, sizeof chunk);
    // A signal that interrupts the read before data arrives is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      *error = errno;
      // errno is saved first because Close may change it.
      libc::Close(fd);
      return std::nullopt;
    }
    if (n == 0)
      break;
    text.append(chunk, static_cast<size_t>(n));
  }
  libc::Close(fd);
  return text;
}

int OpenCpuinfo(int flags) {
  const char* custom = std::getenv("QN_HWSIM_CPUINFO");
  if (custom == nullptr || *custom == '\0') {
    return OpenContentDescriptor("cpuinfo", CurrentBoardDescription().cpuinfo, flags);
  }
  int error = 0;
  std::optional<std::string> text = ReadCustomCpuinfo(custom, &error);
  if (!text) {
    std::fprintf(stderr, "qnhwsim: cannot read QN_HWSIM_CPUINFO file %s: %s\n", custom,
                 std::strerror(error));
    // The caller sees ENOENT whatever went wrong with the custom file; the real errno value
    // appears only in the message on stderr.
    return -ENOENT;
  }
  return OpenContentDescriptor("cpuinfo", *text, flags);
}

void FillStat(struct stat* st, mode_t mode, off_t size, ino_t inode) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = mode;
  st->st_nlink = S_ISDIR(mode) ? 2 : 1;
  st->st_size = size;
  st->st_ino = inode;
  st->st_blksize = 4096;
}

// A stable inode number per path, so two stats of one file agree.
ino_t InodeOf(const std::string& path) {
  ino_t hash = 1469598103u;
  for (char c : path)
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // Setting the lowest bit keeps the result from being 0.
  return hash | 1;
}

}  // namespace

std::optional<std::string> DeviceTreeFile(const std::string& relative) {
  const BoardDescription& board = CurrentBoardDescription();
  if (relative == "soc/ranges")
    return BigEndianCells(board.socRanges);
  if (relative == "soc/dma-ranges")
    return BigEndianCells(board.socDmaRanges);
  if (relative == "system/linux,revision")
    return BigEndianCells({board.revision});
  // Device-tree strings carry their terminating zero byte, and it counts in the size Stat reports:
  // a five-letter model gives 6.
  if (relative == "model")
    return board.model + std::string(1, '\0');
  return std::nullopt;
}

const char* const* BoardFilesDevice::PathPatterns() const {
  static const char* const kPatterns[] = {kCpuinfoPath, "/proc/device-tree/",
                                          "/sys/firmware/devicetree/base/", nullptr};
  return kPatterns;
}

std::optional<int> BoardFilesDevice::Open(const std::string& rawPath, int flags, mode_t) {
  std::string path = NormalizePath(rawPath);
  // O_RDONLY is 0 on Linux, so it can't be tested as a bit; the access mode has to be masked out
  // and compared.
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (path == kCpuinfoPath) {
    if (writing)
      return -EACCES;
    if (flags & O_DIRECTORY)
      return -ENOTDIR;
    return OpenCpuinfo(flags);
  }
  std::optional<std::string> relative = DeviceTreeRelative(path);
  if (!relative)
    return std::nullopt;
  std::optional<std::string> content = DeviceTreeFile(*relative);
  // Directories have no content and end here too: opening one for writing gives EISDIR, for
  // reading ENOENT.
  if (!content)
    return IsDeviceTreeDir(*relative) && writing ? -EISDIR : -ENOENT;
  if (writing)
    return -EACCES;
  if (flags & O_DIRECTORY)
    return -ENOTDIR;
  return OpenContentDescriptor("device-tree", *content, flags);
}

std::optional<int> BoardFilesDevice::Stat(const std::string& rawPath, struct stat* st) {
  std::string path = NormalizePath(rawPath);
  if (path == kCpuinfoPath) {
    // Size 0, as procfs reports for its generated files, so readers have to read until end of
    // file.
    FillStat(st, S_IFREG | 0444, 0, InodeOf(path));
    return 0;
  }
  std::optional<std::string> relative = DeviceTreeRelative(path);
  if (!relative)
    return std::nullopt;
  if (IsDeviceTreeDir(*relative)) {
    FillStat(st, S_IFDIR | 0555, 0, InodeOf(path));
    return 0;
  }
  std::optional<std::string> content = DeviceTreeFile(*relative);
  if (!content)
    return -ENOENT;
  FillStat(st, S_IFREG | 0444, static_cast<off_t>(content->size()), InodeOf(path));
  return 0;
}

std::optional<int> BoardFilesDevice::Access(const std::string& rawPath, int mode) {
  std::string path = NormalizePath(rawPath);
  std::optional<std::string> relative = DeviceTreeRelative(path);
  bool isDir = relative && IsDeviceTreeDir(*relative);
  bool isFile = path == kCpuinfoPath || (relative && DeviceTreeFile(*relative));
  // nullopt means the path isn't this device's; the ENOENT below means it lies under a device-tree
  // root but names nothing there.
  if (!relative && !isFile)
    return std::nullopt;
  if (!isDir && !isFile)
    return -ENOENT;
  // F_OK is 0 and passes both mask tests, so a mere existence check succeeds.
  if (mode & W_OK)
    return -EACCES;
  if ((mode & X_OK) && !isDir)
    return -EACCES;
  return 0;
}

std::vector<std::string> BoardFilesDevice::CommandNames() const {
  return {"board-info"};
}

std::optional<std::string> BoardFilesDevice::Command(const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "board-info")
    return std::nullopt;
  if (words.size() != 1)
    return "error usage: board-info";
  const BoardProfile& b = CurrentBoard();
  return "ok name=" + b.name + " pi4=" + (b.pi4 ? "1" : "0") +
         " periph=" + Hex32(b.periphPhysBase) + " periph_size=" + Hex32(b.periphSize) +
         " periph_bus=" + Hex32(b.periphBusBase) + " vc=" + Hex32(b.vcPhysBase) +
         " vc_size=" + Hex32(b.vcSize) + " plld_mhz=" + std::to_string(b.plldMhz) +
         " osc_mhz=" + std::to_string(b.oscMhz) +
         " revision=" + Hex32(CurrentBoardDescription().revision);
}

static Registration<BoardFilesDevice> registration;

}  // namespace qnhwsim::board
