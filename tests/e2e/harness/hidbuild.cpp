// The two board builds of the daemon as a reliability test or a benchmark starts them.
#include "hidbuild.h"

#include "programs.h"

namespace qn::e2e {

// Turns a HidBuild into its name, its program and its callable members. A build counts as
// available when ProgramPath gives a non-empty path, and AvailableBuilds filters on that.
const char* BuildName(HidBuild build) {
  return build == HidBuild::kGpio ? "gpio" : "expander";
}

void PrintTo(HidBuild build, std::ostream* os) {
  *os << BuildName(build);
}

bool BuildAvailable(HidBuild build) {
  return !ProgramPath(build).empty();
}

std::string ProgramPath(HidBuild build) {
  return build == HidBuild::kGpio ? HidServerProgram() : ExpanderServerProgram();
}

std::vector<HidBuild> AvailableBuilds() {
  std::vector<HidBuild> builds;
  for (HidBuild b : {HidBuild::kGpio, HidBuild::kExpander}) {
    if (BuildAvailable(b))
      builds.push_back(b);
  }
  return builds;
}

// In these D-Bus signatures y is a byte and d a double, so "yyyd" is three colour bytes and an
// interval.
std::vector<HidMethod> HidMethods(HidBuild build) {
  std::vector<HidMethod> methods = {
      {"SetColor", "yyy"}, {"ClearColor", ""}, {"PulseColor", "yyyd"}};
  if (build == HidBuild::kExpander)
    methods.push_back({"JackState", ""});
  return methods;
}

}  // namespace qn::e2e
