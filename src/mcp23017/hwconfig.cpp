// The IOCON byte of an HWConfig.
#include "mcp23017/hwconfig.h"

#include "mcp23017/mcp23017_registers.h"

// Starts from zero and sets one bit per true setting, so a default HWConfig gives 0 and other bits
// stay clear.
uint8_t HWConfig::parse() const {
  uint8_t iocon = 0;
  if (DISSLEW) {
    iocon |= qn::mcp23017::kIoconDisslw;
  }
  if (INT_MIRROR) {
    iocon |= qn::mcp23017::kIoconMirror;
  }
  if (INT_ODR) {
    iocon |= qn::mcp23017::kIoconOdr;
  }
  if (INT_POL) {
    iocon |= qn::mcp23017::kIoconIntpol;
  }
  return iocon;
}
