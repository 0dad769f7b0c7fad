// Reading the board model and revision from the records of /proc/cpuinfo.
#include "dma_cpuinfo.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace wpp {

namespace {

// Scans the stream for its hardware and revision records and turns them into a board class, a
// revision number and a GPIO configuration. ParseCpuinfo reads to the end before it judges
// anything, so the records may come in either order and the last of each kind wins. The first
// check that fails sets the error and returns with the later fields still at their defaults.
constexpr size_t kLineBuffer = 128;
constexpr size_t kKeyLength = 8;

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The last two hex digits before the line's final character, which must not be
// a digit itself (a line without its newline fails here).
bool ParseRevision(const char* line, int* value) {
  const size_t len = strlen(line);
  if (len < 3)
    return false;
  // For a line ending in "a02082" and a newline, p points at "82" plus the newline, giving 0x82 =
  // 130.
  const char* p = line + len - 3;
  if (!IsHex(p[0]) || !IsHex(p[1]) || IsHex(p[2]))
    return false;
  char digits[3] = {p[0], p[1], '\0'};
  *value = static_cast<int>(strtoul(digits, nullptr, 16));
  return true;
}

}  // namespace

CpuinfoBoard ParseCpuinfo(FILE* in) {
  CpuinfoBoard r;
  char line[kLineBuffer];
  char model[kLineBuffer] = "";
  char revision[kLineBuffer] = "";
  while (fgets(line, sizeof line, in) != nullptr) {
    if (strncasecmp(line, "hardware", kKeyLength) == 0)
      memcpy(model, line, sizeof model);
    else if (strncasecmp(line, "revision", kKeyLength) == 0)
      memcpy(revision, line, sizeof revision);
  }
  if (model[0] == '\0') {
    r.error = "dma-pwm: No 'Hardware' record in /proc/cpuinfo\n";
    return r;
  }
  if (revision[0] == '\0') {
    r.error = "dma-pwm: No 'Revision' record in /proc/cpuinfo\n";
    return r;
  }
  if (strstr(model, "BCM2708") != nullptr) {
    r.board_model = 1;
  } else if (strstr(model, "BCM2709") != nullptr || strstr(model, "BCM2835") != nullptr ||
             strstr(model, "BCM2711") != nullptr) {
    r.board_model = 2;
  } else {
    r.error = "dma-pwm: Cannot parse the hardware name string\n";
    return r;
  }
  if (!ParseRevision(revision, &r.revision)) {
    r.error = "dma-pwm: Failed to parse Revision string\n";
    return r;
  }
  if (r.revision < 1) {
    r.error = "dma-pwm: Invalid board Revision\n";
    return r;
  }
  // Revision 3 gives 1, 4 and 15 give 2, 16 (hex 10) gives 3.
  r.gpio_cfg = r.revision <= 3 ? 1 : r.revision <= 15 ? 2 : 3;
  // Kept separately because board_model 2 also covers BCM2709 and BCM2835.
  r.names_bcm2711 = strstr(model, "BCM2711") != nullptr;
  return r;
}

}  // namespace wpp
