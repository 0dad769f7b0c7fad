// Command line of the benchmark programs: which builds, and full or quick counts.
#pragma once

#include <string>

#include "hidbuild.h"

namespace qn::bench {

struct Options {
  int floorCount = 10000;
  int roundTrips = 10000;
  int presses = 1000;
  double idleSeconds = 30;
  double loadSeconds = 60;
  std::string onlyBuild;  // empty: every build of the tree

  bool Wants(e2e::HidBuild build) const {
    return onlyBuild.empty() || onlyBuild == e2e::BuildName(build);
  }
};

// --quick (a smoke run with small counts), --build gpio|expander. Exits 2 on a bad argument.
Options ParseOptions(int argc, char** argv);

}  // namespace qn::bench
