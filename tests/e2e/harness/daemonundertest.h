// One board build of the daemon under the hardware simulator on a private bus, started and
// stopped by a reliability test or a benchmark.
#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "childprocess.h"
#include "hidbuild.h"
#include "hwsim_client.h"
#include "privatebus.h"
#include "scratchdir.h"

namespace qn::e2e {

struct DaemonOptions {
  HidBuild build = HidBuild::kGpio;
  std::string board = "pi3";
  // Simulator commands run before main (QN_HWSIM_INIT), after the released button levels.
  std::string hwsimInit;
  std::map<std::string, std::string> env;
  // Wait until the daemon answers on the bus (its dispatcher loop runs).
  bool waitServing = true;
  // Serve the simulator's control socket (a thread of the simulator in the daemon's process).
  bool controlSocket = true;
};

// Owned by one test thread. The destructor kills the daemon if it still runs.
class DaemonUnderTest {
 public:
  // Starts the program; with waitServing, throws std::runtime_error when it does not serve.
  DaemonUnderTest(const PrivateBus& bus, const DaemonOptions& options);
  ~DaemonUnderTest();
  DaemonUnderTest(const DaemonUnderTest&) = delete;
  DaemonUnderTest& operator=(const DaemonUnderTest&) = delete;

  ChildProcess& Process() { return *process_; }
  pid_t Pid() const { return process_->Pid(); }
  HidBuild Build() const { return options_.build; }

  // The simulator's control socket, connected on first use (use from one thread).
  qnhwsim::Client& Hwsim();
  const std::string& SocketPath() const { return socket_; }

  // Waits until a Ping to the daemon is answered (its dispatcher loop runs).
  bool WaitServing(Timeout timeout = kDefaultTimeout);

  // Sends sig and waits for the exit: the exit code (128 + signal when killed), or -1.
  int Stop(int sig = SIGTERM, Timeout timeout = kDefaultTimeout);

  // What a sanitizer printed in the daemon's standard error, or empty.
  std::string SanitizerReport();
  // The simulator's exit report (QN_HWSIM_REPORT), once the daemon has exited.
  std::string HwsimReport();

 private:
  DaemonOptions options_;
  std::string address_;
  std::unique_ptr<ScratchDir> dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<qnhwsim::Client> hwsim_;
};

}  // namespace qn::e2e
