// Test fixture: a private bus, a client on it, and the qn-hid-server program started on demand.
#include "hidserverfixture.h"

#include "sanitizerreport.h"

namespace qn::e2e {

void HidServerFixture::SetUp() {
  bus = std::make_unique<PrivateBus>();
  client = std::make_unique<BusClient>(bus->Address());
}

void HidServerFixture::TearDown() {
  // A normal stop lets the sanitizers finish their checks (leaks among them) and report.
  for (auto& server : servers)
    StopAndExpectNoSanitizerReport(*server);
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
