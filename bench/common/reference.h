// The reference program (bench/press_reference.c) under the simulator, beside a daemon on its bus.
#pragma once

#include <memory>
#include <string>

#include "childprocess.h"
#include "hidbuild.h"
#include "hwsim_client.h"
#include "privatebus.h"
#include "scratchdir.h"

namespace qn::bench {

// Owned by one benchmark thread. Started after the daemon, the reference waits in the queue for
// the HID name and is reached at its unique name.
class Reference {
 public:
  // Starts the reference of `build` with a simulator of its own (board pi0, buttons released);
  // throws std::runtime_error when it does not serve.
  Reference(const e2e::PrivateBus& bus, e2e::HidBuild build);
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  pid_t Pid() const { return process_->Pid(); }
  const std::string& UniqueName() const { return unique_; }
  qnhwsim::Client& Hwsim();

 private:
  e2e::ScratchDir dir_{"qn-ref"};
  std::string socket_;
  std::string unique_;
  std::unique_ptr<e2e::ChildProcess> process_;
  std::unique_ptr<qnhwsim::Client> hwsim_;
};

}  // namespace qn::bench
