// Command line of the benchmark programs: which builds, and full or quick counts.
#include "benchoptions.h"

#include <cstdio>
#include <cstdlib>

namespace qn::bench {

// Arguments take effect from left to right, each overwriting the defaults or what came before:
// "--quick --presses 100" runs 100 presses, "--presses 100 --quick" runs 30.
Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options.floorCount = 500;
      options.roundTrips = 500;
      options.presses = 30;
      options.idleSeconds = 3;
      options.loadSeconds = 5;
    } else if (arg == "--presses" && i + 1 < argc) {
      // The test on i + 1 guarantees a value for ++i to step onto; an option given last without
      // its value falls through to the usage text and exit status 2.
      options.presses = std::atoi(argv[++i]);
    } else if (arg == "--round-trips" && i + 1 < argc) {
      options.roundTrips = std::atoi(argv[++i]);
    } else if (arg == "--full") {
      options.loadSeconds = 60;
    } else if (arg == "--build" && i + 1 < argc) {
      options.onlyBuild = argv[++i];
    } else {
      fprintf(
          stderr,
          "usage: %s [--quick] [--full] [--presses N] [--round-trips N] [--build gpio|expander]\n",
          argv[0]);
      exit(2);
    }
  }
  return options;
}

// The command line is parsed once, before a build starts, and the builds then run one after the
// other.
int RunForEachBuild(int argc, char** argv,
                    const std::function<void(e2e::HidBuild, const Options&)>& run) {
  const Options options = ParseOptions(argc, argv);
  for (e2e::HidBuild build : e2e::AvailableBuilds()) {
    if (options.Wants(build))
      run(build, options);
  }
  return 0;
}

}  // namespace qn::bench
