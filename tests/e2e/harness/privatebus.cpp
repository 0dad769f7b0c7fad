// A private dbus-daemon with the system-bus-like test configuration, on a socket anyone may reach.
#include "privatebus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qn::e2e {

std::string PrivateBus::DefaultConfigFile() {
  return QN_E2E_SYSTEM_CONF;
}

PrivateBus::PrivateBus(const std::string& configFile) {
  char pattern[] = "/tmp/qn-e2e-bus-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // Unprivileged test clients must reach the socket.
  chmod(dir_.c_str(), 0755);
  const std::string listen = "unix:path=" + dir_ + "/system_bus_socket";
  daemon_ = std::make_unique<ChildProcess>(
      ChildOptions{{"/usr/bin/dbus-daemon", "--config-file=" + configFile, "--address=" + listen,
                    "--nofork", "--nopidfile", "--print-address=1"},
                   {},
                   {}});
  const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
  while (daemon_->StdoutLines().empty()) {
    if (!daemon_->Running() || std::chrono::steady_clock::now() > deadline) {
      const std::string err = daemon_->Stderr();
      daemon_.reset();
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("dbus-daemon did not start: " + err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  address_ = listen;
}

PrivateBus::~PrivateBus() {
  daemon_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PrivateBus::Kill() {
  daemon_->Kill();
}

bool PrivateBus::Running() {
  return daemon_->Running();
}

}  // namespace qn::e2e
