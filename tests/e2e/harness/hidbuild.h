// The two board builds of the daemon as a reliability test or a benchmark starts them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qn::e2e {

enum class HidBuild { kGpio, kExpander };

// "gpio" or "expander" (test names, table rows).
const char* BuildName(HidBuild build);
// How GoogleTest prints a test's HidBuild parameter: its name.
void PrintTo(HidBuild build, std::ostream* os);

// Whether this tree has built the program of that build, and its path.
bool BuildAvailable(HidBuild build);
std::string ProgramPath(HidBuild build);

// The builds this tree has, GPIO first.
std::vector<HidBuild> AvailableBuilds();

// The members a caller may use on the HID interface of that build, and their input signatures.
struct HidMethod {
  const char* member;
  const char* signature;
};
std::vector<HidMethod> HidMethods(HidBuild build);

}  // namespace qn::e2e
