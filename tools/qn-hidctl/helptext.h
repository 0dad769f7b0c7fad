// The --help text of qn-hidctl.
#pragma once

#include <string>

namespace qn::hidctl {

// Any thread: usage, commands, options, examples and exit statuses.
std::string HelpText();

}  // namespace qn::hidctl
