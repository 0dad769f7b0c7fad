// A private dbus-daemon with the system-bus-like test configuration, on a socket anyone may reach.
#include "privatebus.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qn::e2e {

std::string PrivateBus::DefaultConfigFile() {
  return QN_E2E_SYSTEM_CONF;
}

// The socket's directory is open to every user: unprivileged test clients must reach the socket.
PrivateBus::PrivateBus(const std::string& configFile) : dir_("qn-e2e-bus") {
  const std::string listen = "unix:path=" + dir_.File("system_bus_socket");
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
      throw std::runtime_error("dbus-daemon did not start: " + err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  address_ = listen;
}

PrivateBus::~PrivateBus() {
  daemon_.reset();
}

void PrivateBus::Kill() {
  daemon_->Kill();
}

bool PrivateBus::Running() {
  return daemon_->Running();
}

}  // namespace qn::e2e
