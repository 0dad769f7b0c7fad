// Test fixture: a private bus, a client on it, and the qn-hid-server program started on demand.
#include "hidserverfixture.h"

#include <signal.h>

namespace qn::e2e {

namespace {

// What the sanitizer runtimes print when they find a fault in a child.
constexpr const char* kSanitizerMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                             "WARNING: ThreadSanitizer", "runtime error:"};

}  // namespace

void HidServerFixture::SetUp() {
  bus = std::make_unique<PrivateBus>();
  client = std::make_unique<BusClient>(bus->Address());
}

void HidServerFixture::TearDown() {
  for (auto& server : servers) {
    // A normal stop lets the sanitizers finish their checks (leaks among them) and report.
    if (server->Running()) {
      server->Signal(SIGTERM);
      server->WaitForExit();
    }
    server->WaitForStreamsClosed();
    const std::string err = server->Stderr();
    for (const char* marker : kSanitizerMarkers) {
      EXPECT_EQ(err.find(marker), std::string::npos)
          << "sanitizer report from pid " << server->Pid();
    }
    if (HasFailure()) {
      std::cerr << "---- stderr of pid " << server->Pid() << ":\n" << server->Stderr() << "----\n";
    }
  }
  servers.clear();
  client.reset();
  bus.reset();
}

ChildProcess& HidServerFixture::StartServer(const ProgramOptions& options) {
  servers.push_back(StartOnBus(*bus, HidServerProgram(), options));
  return *servers.back();
}

ChildProcess& HidServerFixture::StartServing(const ProgramOptions& options) {
  ChildProcess& server = StartServer(options);
  EXPECT_TRUE(server.WaitForStderrLine(kServingLine)) << server.Stderr();
  EXPECT_TRUE(client->WaitForName(kHidName));
  return server;
}

int HidServerFixture::StopWith(ChildProcess& process, int sig) {
  process.Signal(sig);
  if (!process.WaitForExit())
    return -1;
  return process.ExitCode();
}

}  // namespace qn::e2e
