// Reading the board model and revision from the records of /proc/cpuinfo.
//
// Threads: pure functions over the stream given, any thread.
#pragma once

#include <cstdio>

namespace wpp {

struct CpuinfoBoard {
  const char* error = nullptr;  // message for fatal(), nullptr on success
  int board_model = 0;          // 1: BCM2708, 2: BCM2709, BCM2835 or BCM2711
  int revision = 0;             // last two hex digits of the Revision record
  int gpio_cfg = 0;
  bool names_bcm2711 = false;
};

// Reads `in` to its end.
CpuinfoBoard ParseCpuinfo(FILE* in);

}  // namespace wpp
