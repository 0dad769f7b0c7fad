// Test fixture: qn-hid-server started on demand on the root fixture's private bus.
#include "hidserverfixture.h"

namespace qn::e2e {

ChildProcess& HidServerFixture::StartServer(const ProgramOptions& options) {
  return StartProgram(HidServerProgram(), options);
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
