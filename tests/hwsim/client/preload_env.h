// Environment for running a program under the simulator (LD_PRELOAD and QN_HWSIM_* variables).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qnhwsim {

// Whose program is preloaded: a system tool (gpioinfo, i2cget...) or a program of
// this build tree, which is sanitized when the tree is.
enum class ProgramBuild { kSystemTool, kThisBuild };

// Path of libqnhwsim.so in this build tree.
std::string ShimLibraryPath();
// Path of qn-hwsim-ctl in this build tree.
std::string CtlProgramPath();
// Shared sanitizer runtime this tree's programs need first in LD_PRELOAD, or "".
std::string SanitizerRuntimePath();

// The LD_PRELOAD value for `build`: the sanitizer runtime first (this tree's
// programs in a sanitized tree), then the shim.
std::string PreloadValue(ProgramBuild build);

// This process's environment with LD_PRELOAD set for `build` and `vars`
// added, replacing variables of the same name. Any thread.
std::vector<std::string> PreloadEnvironment(ProgramBuild build,
                                            const std::map<std::string, std::string>& vars);

}  // namespace qnhwsim
