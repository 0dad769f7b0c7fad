// Child mode of the board, mailbox and memory test programs: one action, its result on stdout,
// exit.
//
// A test re-runs its own program with QN_BOARD_PROBE set (and QN_HWSIM_BOARD
// and friends chosen for the child); the action runs before main and the
// child exits, so one program covers every board profile.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "device.h"
#include "preload_env.h"
#include "subprocess.h"

namespace qnhwsim::probe {

// Reads the whole file in pieces of at most 127 characters, as a 128-byte fgets buffer does.
inline std::string ReadWithFgets(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr)
    return "fopen failed: " + std::string(std::strerror(errno));
  std::string all;
  char buf[128];
  while (std::fgets(buf, sizeof buf, f) != nullptr)
    all += buf;
  std::fclose(f);
  return all;
}

inline std::string ReadWithIfstream(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "ifstream failed";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string HexBytes(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    return "open failed: " + std::string(std::strerror(errno));
  std::string hex;
  unsigned char b;
  while (read(fd, &b, 1) == 1) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  close(fd);
  return hex;
}

// Leaves a locked VideoCore block and a fallback node behind, for the exit report.
inline std::string LeaveResources() {
  int fd = open("/dev/vcio", O_RDONLY);
  if (fd < 0)
    return "no vcio";
  uint32_t alloc[9] = {36, 0, 0x3000c, 12, 12, 8192, 4096, 4, 0};
  if (ioctl(fd, 0xC0006400 | (sizeof(void*) << 16), alloc) != 0)
    return "alloc failed";
  uint32_t lock[7] = {28, 0, 0x3000d, 4, 4, alloc[5], 0};
  if (ioctl(fd, 0xC0006400 | (sizeof(void*) << 16), lock) != 0)
    return "lock failed";
  close(fd);
  std::string node = "/tmp/qnhwsim-left-node-" + std::to_string(getpid());
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(100, 0)) != 0)
    return "mknod failed";
  return "left handle=" + std::to_string(alloc[5]) + " node=" + node;
}

// Maps one page of /dev/mem at `phys` (hex), writes a marker and reads it back
// through the control command; or reports why the mapping failed.
inline std::string MapAndWrite(const char* physText) {
  uint64_t phys = std::strtoull(physText, nullptr, 16);
  int fd = open("/dev/mem", O_RDWR | O_SYNC);
  if (fd < 0)
    return "open failed";
  void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
  int error = errno;
  close(fd);
  if (p == MAP_FAILED)
    return std::string("mmap failed: ") + std::strerror(error);
  static_cast<volatile uint32_t*>(p)[1] = 0x600DF00D;
  char addr[32];
  std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(phys + 4));
  std::string reply = RunCommand(std::string("mem-read ") + addr);
  munmap(p, 4096);
  return reply;
}

// QN_BOARD_PROBE is "ACTION:ARGUMENT".
inline bool RunIfAsked() {
  const char* probe = std::getenv("QN_BOARD_PROBE");
  if (probe == nullptr)
    return false;
  std::string probeText = probe;
  std::string action = probeText.substr(0, probeText.find(':'));
  std::string arg =
      probeText.find(':') == std::string::npos ? "" : probeText.substr(probeText.find(':') + 1);
  std::string out;
  if (action == "fgets") {
    out = ReadWithFgets(arg.c_str());
  } else if (action == "ifstream") {
    out = ReadWithIfstream(arg.c_str());
  } else if (action == "hex") {
    out = HexBytes(arg.c_str());
  } else if (action == "command") {
    out = RunCommand(arg);
  } else if (action == "leave") {
    out = LeaveResources();
  } else if (action == "map") {
    out = MapAndWrite(arg.c_str());
  } else {
    out = "unknown probe " + action;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::exit(0);  // a normal exit, so the exit report is written
}

inline const bool kProbeRan = RunIfAsked();

// Runs this program as a probe child with `vars` added to its environment.
inline ProgramResult RunProbe(const std::string& action,
                              std::map<std::string, std::string> vars = {}) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return {-1, "", "readlink failed"};
  self[n] = '\0';
  vars["QN_BOARD_PROBE"] = action;
  return RunProgram({self}, PreloadEnvironment(ProgramBuild::kThisBuild, vars));
}

}  // namespace qnhwsim::probe
