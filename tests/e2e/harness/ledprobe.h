// What the status LED shows, read from the simulator: PWM widths (GPIO build) or the expander's
// LED outputs.
#pragma once

#include <array>
#include <string>

#include "daemonundertest.h"

namespace qn::e2e {

// The DMA channel of the GPIO build's PWM generator on the daemon's board.
int GeneratorChannel(const std::string& board);

// On-steps of the red, green and blue lines (GPIO 4, 5, 6) of the GPIO build, 0 for a line
// the ring does not drive, -1 when the simulator cannot say (no active channel).
std::array<int, 3> GpioLedWidths(DaemonUnderTest& daemon, const std::string& board = "pi3");

// The widths the GPIO build shows for a colour: the gamma formula of harness/boards.h, written
// out there, not the product's table.
std::array<int, 3> ExpectedGpioWidths(int r, int g, int b);

// A comparable text of what the LED of either build shows now.
std::string LedSnapshot(DaemonUnderTest& daemon, const std::string& board = "pi3");

}  // namespace qn::e2e
