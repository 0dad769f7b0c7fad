// The consumer label under which the kernel lists the daemon's GPIO lines.
#pragma once

#include <string>

// First line of `path` without its newline; empty when the file cannot be opened or read.
// Any thread.
std::string ReadFirstLine(const std::string& path);

// The command name of this process, read anew from /proc/self/comm at every call.
// Any thread.
std::string GpioConsumerLabel();
