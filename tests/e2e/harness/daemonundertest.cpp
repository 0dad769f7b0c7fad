// One board build of the daemon under the hardware simulator on a private bus, started and
// stopped by a reliability test or a benchmark.
#include "daemonundertest.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "boards.h"
#include "hidnames.h"
#include "programs.h"
#include "sanitizerreport.h"
#include "simcommands.h"

namespace qn::e2e {

// Construction settles the whole environment before the process starts: a scratch directory holds
// the control socket and the exit report, and the simulator learns of them through environment
// variables. WaitServing then polls the bus over a short-lived connection of its own, while Hwsim
// opens the control connection on first demand and keeps it. Stop and the destructor both drop
// that control connection before they signal or kill the process. The reports are read afterwards
// from the process's standard error and from the scratch directory.
DaemonUnderTest::DaemonUnderTest(const PrivateBus& bus, const DaemonOptions& options)
    : options_(options), address_(bus.Address()) {
  if (!BuildAvailable(options.build))
    throw std::runtime_error(std::string("no ") + BuildName(options.build) + " build in this tree");
  dir_ = std::make_unique<ScratchDir>("qn-rel");
  socket_ = dir_->File("hwsim.sock");
  ProgramOptions program;
  program.underHwsim = true;
  // The caller's variables are copied first, so the assignments below win when a key is given
  // twice.
  program.env = options.env;
  if (options.controlSocket)
    program.env["QN_HWSIM_SOCKET"] = socket_;
  program.env["QN_HWSIM_BOARD"] = options.board;
  program.env["QN_HWSIM_REPORT"] = dir_->File("report.txt");
  // Idle levels precede hwsimInit, which can therefore change a line they have set; the expander
  // build has an empty string in their place.
  const std::string init = InitCommands(
      {options.build == HidBuild::kGpio ? gpio_board::IdleLevels() : "", options.hwsimInit});
  if (!init.empty())
    program.env["QN_HWSIM_INIT"] = init;
  process_ = StartOnBus(bus, ProgramPath(options.build), program);
  if (options.waitServing && !WaitServing()) {
    throw std::runtime_error(std::string(BuildName(options.build)) +
                             " daemon does not serve: " + process_->Stderr());
  }
}

DaemonUnderTest::~DaemonUnderTest() {
  hwsim_.reset();
  process_->Kill();
}

qnhwsim::Client& DaemonUnderTest::Hwsim() {
  if (!hwsim_)
    hwsim_ = std::make_unique<qnhwsim::Client>(socket_, std::chrono::seconds(30));
  return *hwsim_;
}

bool DaemonUnderTest::WaitServing(Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0)
    return false;
  sd_bus_set_address(bus, address_.c_str());
  sd_bus_set_bus_client(bus, 1);
  bool serving = false;
  if (sd_bus_start(bus) >= 0) {
    // A daemon that has exited ends the polling at once instead of using up the timeout.
    while (!serving && std::chrono::steady_clock::now() < deadline && process_->Running()) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      // Queued until the daemon owns the name and its loop reads it; ServiceUnknown before.
      const int r = sd_bus_call_method(bus, kHidName, kHidPath, "org.freedesktop.DBus.Peer", "Ping",
                                       &error, &reply, "");
      serving = r >= 0;
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
      if (!serving)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  sd_bus_flush_close_unref(bus);
  return serving;
}

int DaemonUnderTest::Stop(int sig, Timeout timeout) {
  hwsim_.reset();
  process_->Signal(sig);
  if (!process_->WaitForExit(timeout))
    return -1;
  // Output may still be in the pipes after the exit; waiting for them to close lets
  // SanitizerReport see the last lines.
  process_->WaitForStreamsClosed(timeout);
  return process_->ExitCode();
}

std::string DaemonUnderTest::SanitizerReport() {
  return qn::e2e::SanitizerReport(process_->Stderr());
}

std::string DaemonUnderTest::HwsimReport() {
  std::ifstream in(dir_->File("report.txt"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qn::e2e
