// qn-hidctl: the operator's command line for the HID daemon's bus API.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "arguments.h"
#include "boardcheck.h"
#include "busconnection.h"
#include "helptext.h"
#include "hidcalls.h"
#include "monitor.h"

int main(int argc, char** argv) {
  using namespace qn::hidctl;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = ParseArguments(args);
  if (!parsed.ok) {
    if (parsed.showHelp)
      std::fprintf(stderr, "qn-hidctl: %s\n\n%s", parsed.message.c_str(), HelpText().c_str());
    else
      std::fprintf(stderr, "qn-hidctl: %s\nTry 'qn-hidctl --help'.\n", parsed.message.c_str());
    return parsed.code;
  }
  const Arguments& arguments = parsed.arguments;
  // Help is answered before the bus is opened, so it works where no bus can be reached.
  if (arguments.command == Command::kHelp) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitOk;
  }
  // The connection lives only inside this block, and every command that needs it runs here. A
  // std::runtime_error from any of them ends as kExitNoBus, while failures reported by return
  // value keep their own exit code.
  try {
    qn::tools::BusConnection bus(arguments.address);
    if (arguments.command == Command::kMonitor)
      return RunMonitor(bus.Raw(), bus.Description().c_str(), arguments.json);
    if (arguments.command == Command::kCheck) {
      check::CheckOptions options;
      options.timeout = arguments.timeout;
      options.ledQuestions = arguments.ledQuestions;
      options.json = arguments.json;
      options.busDescription = bus.Description();
      return check::RunCheck(bus.Raw(), options);
    }
    const CallOutcome outcome = CallHid(bus.Raw(), arguments);
    // Errors go to standard error, so a script that reads standard output sees only results.
    if (outcome.code != kExitOk) {
      std::fprintf(stderr, "qn-hidctl: %s\n", outcome.error.c_str());
      return outcome.code;
    }
    // Only jack fills the output on success; the test keeps the other calls from printing an empty
    // line.
    if (!outcome.output.empty())
      std::printf("%s\n", outcome.output.c_str());
    return kExitOk;
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "qn-hidctl: %s\n", e.what());
    return kExitNoBus;
  }
}
