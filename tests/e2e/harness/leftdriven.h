// What a daemon left driving at exit, read from the simulator's exit report.
#pragma once

#include <string>

#include "daemonundertest.h"

namespace qn::e2e {

// The report lines that show something left behind: a running DMA channel, VideoCore memory,
// a GPIO output driven high, lit LED outputs on the expander; empty when nothing. (Lines still
// requested at exit are given back by the kernel; an output keeps its level, so only a high
// one would light anything.) After the daemon has exited.
std::string LeftDriven(DaemonUnderTest& daemon);

}  // namespace qn::e2e
