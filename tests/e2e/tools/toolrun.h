// Running the tools of this tree from a test: a program run to its end, the tools' paths.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "childprocess.h"
#include "scratchdir.h"

namespace qn::e2e {

struct ToolResult {
  int exitCode = -1;  // -1 when it did not finish in time (it is killed then)
  std::string out;
  std::string err;
};

// Runs argv to its end (at most timeout), with env added to the test's environment.
ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {},
                   Timeout timeout = kDefaultTimeout);

// The programs of this tree.
std::string HidctlProgram();
std::string FrontPanelProgram();
std::string RunPanelScript();
std::string BuildTree();

// Whether the expander board build is part of this tree, and its program.
bool HaveExpanderBuild();
std::string ExpanderProgram();

}  // namespace qn::e2e
