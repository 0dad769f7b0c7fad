// Running the tools of this tree from a test: a program run to its end, the tools' paths.
#include "toolrun.h"

namespace qn::e2e {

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
