// The IOCON settings an Mcp23017 is opened with.
#pragma once

#include <cstdint>

// The four IOCON bits a board chooses; the others stay at their defaults (BANK 0, sequential
// addressing). Passed by value. Any thread.
struct HWConfig {
  bool DISSLEW = false;     // DISSLW: SDA slew-rate control off
  bool INT_MIRROR = false;  // MIRROR: one INT output for both ports
  bool INT_ODR = false;     // ODR: INT outputs open-drain
  bool INT_POL = false;     // INTPOL: INT outputs active high (ignored with ODR)

  // The IOCON byte these settings give.
  uint8_t parse() const;
};
