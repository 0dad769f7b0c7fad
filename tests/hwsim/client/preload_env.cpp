// LD_PRELOAD lists and environments for preloaded child processes.
#include "preload_env.h"

#include <unistd.h>

// Builds the LD_PRELOAD value and the whole environment block for a child that runs under the
// simulator. The library paths come from build-time macros, and PreloadEnvironment merges them
// with this process's variables and the caller's.
extern char** environ;

namespace qnhwsim {

std::string ShimLibraryPath() {
  return QNHWSIM_LIBRARY_PATH;
}

std::string CtlProgramPath() {
  return QNHWSIM_CTL_PATH;
}

std::string SanitizerRuntimePath() {
  return QNHWSIM_SANITIZER_RUNTIME;
}

std::string PreloadValue(ProgramBuild build) {
  std::string runtime = SanitizerRuntimePath();
  if (build == ProgramBuild::kThisBuild && !runtime.empty()) {
    return runtime + " " + ShimLibraryPath();
  }
  return ShimLibraryPath();
}

std::vector<std::string> PreloadEnvironment(ProgramBuild build,
                                            const std::map<std::string, std::string>& vars) {
  std::map<std::string, std::string> all = vars;
  // Set after copying vars, so an LD_PRELOAD entry given by the caller is overridden.
  all["LD_PRELOAD"] = PreloadValue(build);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Without an '=', find gives npos and the whole entry counts as the name.
    std::string name = entry.substr(0, entry.find('='));
    if (all.count(name) == 0)
      env.push_back(entry);
  }
  for (const auto& [name, value] : all)
    env.push_back(name + "=" + value);
  return env;
}

}  // namespace qnhwsim
