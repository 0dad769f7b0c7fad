// One board build of the daemon under the hardware simulator on a private bus, started and
// stopped by a reliability test or a benchmark.
#include "daemonundertest.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hidnames.h"
#include "programs.h"
#include "sanitizerreport.h"

namespace qn::e2e {

namespace {

// Button lines at rest: the home button is active high, the others active low.
std::string ReleasedButtons() {
  // Starts a daemon build under the simulator, waits until it answers on the bus, and stops it or
  // collects its reports. The constructor puts the simulator's socket and report in a fresh
  // directory and hands their paths over in the environment; Hwsim() and HwsimReport() later use
  // the same paths. Stop() ends the daemon with a signal and gives its status, while the
  // destructor kills it and removes the directory.
  std::string init;
  for (int line : kGpioButtonLines)
    init +=
        "gpio-set " + std::to_string(line) + " " + std::to_string(GpioReleasedLevel(line)) + ";";
  return init;
}

}  // namespace

int GpioReleasedLevel(int line) {
  return line == 7 ? 0 : 1;
}

DaemonUnderTest::DaemonUnderTest(const PrivateBus& bus, const DaemonOptions& options)
    : options_(options), address_(bus.Address()) {
  if (!BuildAvailable(options.build))
    throw std::runtime_error(std::string("no ") + BuildName(options.build) + " build in this tree");
  // An array, because mkdtemp writes the chosen name over the X characters.
  char pattern[] = "/tmp/qn-rel-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  socket_ = dir_ + "/hwsim.sock";
  ProgramOptions program;
  program.underHwsim = true;
  // Copied first, so the entries set below replace the caller's entries of the same name.
  program.env = options.env;
  if (options.controlSocket)
    program.env["QN_HWSIM_SOCKET"] = socket_;
  program.env["QN_HWSIM_BOARD"] = options.board;
  program.env["QN_HWSIM_REPORT"] = dir_ + "/report.txt";
  std::string init = options.build == HidBuild::kGpio ? ReleasedButtons() : std::string();
  // Each released level ends in a semicolon, so the caller's commands can follow directly; being
  // run later, they can change those levels.
  init += options.hwsimInit;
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
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

qnhwsim::Client& DaemonUnderTest::Hwsim() {
  // Made on first use. Stop() drops the client, so a reference obtained earlier must not be used
  // after it.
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
    // Also ends when the process has exited, so a daemon that fails at start is reported without
    // waiting for the deadline.
    while (!serving && std::chrono::steady_clock::now() < deadline && process_->Running()) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      // Queued until the daemon owns the name and its loop reads it; ServiceUnknown before.
      const int r = sd_bus_call_method(bus, kHidName, kHidPath, "org.freedesktop.DBus.Peer", "Ping",
                                       &error, &reply, "");
      // An error reply gives a negative result too, so only a real answer to Ping counts.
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
  // On -1 the process has not exited and is left for the destructor to kill.
  if (!process_->WaitForExit(timeout))
    return -1;
  // Output may still be in the pipes after the exit; waiting for their end lets Stderr() and the
  // sanitizer report see it.
  process_->WaitForStreamsClosed(timeout);
  return process_->ExitCode();
}

std::string DaemonUnderTest::SanitizerReport() {
  // Qualified because the member function of the same name hides the free one.
  return qn::e2e::SanitizerReport(process_->Stderr());
}

std::string DaemonUnderTest::HwsimReport() {
  std::ifstream in(dir_ + "/report.txt");
  // A report file that does not exist gives an empty string, not an error.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qn::e2e
