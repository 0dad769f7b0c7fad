// /proc/cpuinfo and the device-tree files of the simulated board.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/device.h"

namespace qnhwsim::board {

// Serves /proc/cpuinfo (the profile's text, or the file named by
// QN_HWSIM_CPUINFO, read at every open) and, under /proc/device-tree (and its
// real location /sys/firmware/devicetree/base), the files soc/ranges,
// soc/dma-ranges, system/linux,revision and model; every other path there is
// ENOENT. All state is immutable, so any thread may call.
class BoardFilesDevice : public Device {
 public:
  const char* const* PathPatterns() const override;
  std::optional<int> Open(const std::string& path, int flags, mode_t mode) override;
  std::optional<int> Stat(const std::string& path, struct stat* st) override;
  std::optional<int> Access(const std::string& path, int mode) override;
  std::optional<std::string> Command(const std::vector<std::string>& words) override;
  std::vector<std::string> CommandNames() const override;
};

// The bytes of a device-tree file, relative to the device-tree root
// ("soc/ranges", "model"...), or std::nullopt when the board has no such file.
std::optional<std::string> DeviceTreeFile(const std::string& relative);

}  // namespace qnhwsim::board
