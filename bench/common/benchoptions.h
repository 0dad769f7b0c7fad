// Command line of the benchmark programs: which builds, and full or quick counts.
#pragma once

#include <functional>
#include <string>

#include "hidbuild.h"

namespace qn::bench {

struct Options {
  int floorCount = 10000;
  int roundTrips = 10000;
  int presses = 1000;
  double idleSeconds = 30;
  double loadSeconds = 20;  // 60 with --full
  std::string onlyBuild;    // empty: every build of the tree

  bool Wants(e2e::HidBuild build) const {
    return onlyBuild.empty() || onlyBuild == e2e::BuildName(build);
  }
};

// --quick (a smoke run with small counts), --full (the load for 60 s), --presses N and
// --round-trips N (after --quick, they override it), --build gpio|expander. Exits 2 on a bad
// argument.
Options ParseOptions(int argc, char** argv);

// The main of a benchmark measured on each build: parses the command line and runs `run` for
// every build of the tree the options want. Returns the exit status.
int RunForEachBuild(int argc, char** argv,
                    const std::function<void(e2e::HidBuild, const Options&)>& run);

}  // namespace qn::bench
