// The root of the end-to-end fixtures: a private bus, a client, and the programs started on it.
#include "boardtest.h"

#include "sanitizerreport.h"

namespace qn::e2e {

void BoardTest::SetUp() {
  bus = std::make_unique<PrivateBus>();
  client = std::make_unique<BusClient>(bus->Address());
}

void BoardTest::TearDown() {
  // A normal stop lets the sanitizers finish their checks (leaks among them) and report.
  for (auto& server : servers)
    StopAndExpectNoSanitizerReport(*server);
  servers.clear();
  client.reset();
  bus.reset();
}

std::unique_ptr<DaemonUnderTest> BoardTest::StartDaemon(HidBuild build, DaemonOptions options) {
  options.build = build;
  return std::make_unique<DaemonUnderTest>(*bus, options);
}

ChildProcess& BoardTest::StartProgram(const std::string& path, const ProgramOptions& options) {
  servers.push_back(StartOnBus(*bus, path, options));
  return *servers.back();
}

}  // namespace qn::e2e
