// Fixture for qn-hidctl end to end: a private bus, the daemon under the simulator, the CLI run
// against them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hidserverfixture.h"
#include "hwsim_client.h"
#include "toolrun.h"

namespace qn::e2e {

class HidctlFixture : public HidServerFixture {
 protected:
  std::string SimSocket() const { return scratch.Path() + "/hwsim.sock"; }

  // qn-hidctl --address <the private bus> args...
  ToolResult Hidctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HidctlProgram(), "--address", bus->Address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
  }

  // The same, run as nobody:nogroup without supplementary groups.
  ToolResult HidctlAsNobody(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups",   HidctlProgram(),  "--address",
                                     bus->Address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
  }

  // qn-hidctl monitor, left running; ready once it has subscribed.
  std::unique_ptr<ChildProcess> StartMonitor(bool json) {
    ChildOptions options;
    options.argv = {HidctlProgram(), "--address", bus->Address(), "monitor"};
    if (json)
      options.argv.push_back("--json");
    auto monitor = std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(monitor->WaitForStderrLine([](const std::string& line) {
      return line.rfind("qn-hidctl: monitoring the HID daemon", 0) == 0;
    })) << monitor->Stderr();
    return monitor;
  }

  qnhwsim::Client& Sim() {
    if (!sim)
      sim = std::make_unique<qnhwsim::Client>(SimSocket());
    return *sim;
  }

  void TearDown() override {
    sim.reset();
    HidServerFixture::TearDown();
  }

  ScratchDir scratch;
  std::unique_ptr<qnhwsim::Client> sim;
};

}  // namespace qn::e2e
