// Running the tools of this tree from a test: a scratch directory, and a program run to its end.
#include "toolrun.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qn::e2e {

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/qn-e2e-tools-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Programs run as nobody reach the bus socket and the simulator socket inside.
  chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, Timeout timeout) {
  ChildOptions options;
  options.argv = argv;
  options.env = env;
  ChildProcess child(options);
  ToolResult result;
  if (child.WaitForExit(timeout)) {
    result.exitCode = child.ExitCode();
  } else {
    child.Kill();
  }
  child.WaitForStreamsClosed();
  result.out = child.Stdout();
  result.err = child.Stderr();
  return result;
}

std::string HidctlProgram() {
  return QN_HIDCTL_PATH;
}

std::string FrontPanelProgram() {
  return QN_FRONTPANEL_PATH;
}

std::string RunPanelScript() {
  return QN_RUN_PANEL_PATH;
}

std::string BuildTree() {
  return QN_BUILD_TREE;
}

bool HaveExpanderBuild() {
#ifdef QN_EXPANDER_PATH
  return true;
#else
  return false;
#endif
}

std::string ExpanderProgram() {
#ifdef QN_EXPANDER_PATH
  return QN_EXPANDER_PATH;
#else
  return {};
#endif
}

}  // namespace qn::e2e
