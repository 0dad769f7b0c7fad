// qn-hid-server on the simulated GPIO board: the options that start it there, and its lines.
#pragma once

#include <string>
#include <vector>

#include "programs.h"

namespace qn::e2e {

// The simulator preloaded, its control socket at socketPath, and the board's idle levels in
// place before the program opens its lines (gpio_board::IdleLevels). extraInit runs after that
// (simulator commands separated by ';').
ProgramOptions GpioBoardOptions(const std::string& socketPath, const std::string& extraInit = "");

// Standard error of a normal start on the simulated board up to the serving line, in order:
// the server's four lines with the debug traces of the LED's PWM set-up between them.
std::vector<std::string> GpioBoardStartLines();
// Standard error of an orderly stop from "Clearing color" on.
std::vector<std::string> GpioBoardStopLines();

}  // namespace qn::e2e
