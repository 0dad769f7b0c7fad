// Starting the project's programs on a private bus, optionally under the hardware simulator.
#include "programs.h"

#include <stdexcept>

namespace qn::e2e {

std::string HidServerProgram() {
  return QN_HID_SERVER_PATH;
}

// The path is fixed at compile time; callers must check for an empty result before starting the
// program.
std::string ExpanderServerProgram() {
#ifdef QN_EXPANDER_SERVER_PATH
  return QN_EXPANDER_SERVER_PATH;
#else
  return {};
#endif
}

bool HwsimAvailable() {
#ifdef QN_HWSIM_LIBRARY
  return true;
#else
  return false;
#endif
}

std::string HwsimLibrary() {
#ifdef QN_HWSIM_LIBRARY
  return QN_HWSIM_LIBRARY;
#else
  return {};
#endif
}

std::string HwsimPreload() {
  std::string runtime = QN_SANITIZER_RUNTIME;
  // The sanitizer runtime goes first because AddressSanitizer insists on being loaded ahead of
  // other libraries; LD_PRELOAD accepts a space as separator.
  return runtime.empty() ? HwsimLibrary() : runtime + " " + HwsimLibrary();
}

std::unique_ptr<ChildProcess> StartOnBus(const PrivateBus& bus, const std::string& program,
                                         const ProgramOptions& options) {
  ChildOptions child;
  child.argv.push_back(program);
  child.argv.insert(child.argv.end(), options.args.begin(), options.args.end());
  child.env = options.env;
  child.stderrChannel = options.stderrChannel;
  // Set after options.env is copied, so the private bus wins over an address given by the caller.
  child.env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.Address();
  child.unsetEnv.push_back("DBUS_SESSION_BUS_ADDRESS");
  if (options.underHwsim) {
    // Without this check the preload value would name no simulator and the program would run
    // without it.
    if (!HwsimAvailable())
      throw std::runtime_error("this build has no hardware simulator");
    // Replaces any LD_PRELOAD from options.env.
    child.env["LD_PRELOAD"] = HwsimPreload();
  }
  return std::make_unique<ChildProcess>(child);
}

}  // namespace qn::e2e
