// The reference program (bench/press_reference.c) under the simulator, beside a daemon on its bus.
#include "common/reference.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "boards.h"
#include "daemonundertest.h"
#include "programs.h"

namespace qn::bench {

Reference::Reference(const e2e::PrivateBus& bus, e2e::HidBuild build) {
  // The same path goes to the simulator through its environment and to the client made in Hwsim(),
  // so both meet at one socket.
  socket_ = dir_.File("hwsim.sock");
  e2e::ProgramOptions program;
  program.underHwsim = true;
  program.args = {build == e2e::HidBuild::kGpio ? "gpio" : "expander"};
  program.env["QN_HWSIM_SOCKET"] = socket_;
  program.env["QN_HWSIM_BOARD"] = "pi0";
  if (build == e2e::HidBuild::kGpio) {
    program.env["QN_HWSIM_INIT"] = e2e::gpio_board::IdleLevels();
  }
  process_ = e2e::StartOnBus(bus, QN_BENCH_PRESS_REFERENCE, program);
  if (!process_->WaitForStdoutLine("ready"))
    throw std::runtime_error("the reference does not serve: " + process_->Stderr());
  // Only lines printed up to now are searched, so the program has to print its name line no later
  // than "ready". From "name :1.7" this keeps ":1.7".
  for (const std::string& line : process_->StdoutLines()) {
    if (line.rfind("name ", 0) == 0)
      unique_ = line.substr(5);
  }
}

Reference::~Reference() {
  // The client is dropped while the process it talks to is still running.
  hwsim_.reset();
  process_->Kill();
}

qnhwsim::Client& Reference::Hwsim() {
  // Made on the first call and reused afterwards, without a lock, which relies on the single
  // owning thread.
  if (!hwsim_)
    hwsim_ = std::make_unique<qnhwsim::Client>(socket_, std::chrono::seconds(30));
  return *hwsim_;
}

}  // namespace qn::bench
