// Test fixture: a private bus, a client on it, and the qn-hid-server program started on demand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "busclient.h"
#include "childprocess.h"
#include "hidnames.h"
#include "privatebus.h"
#include "programs.h"

namespace qn::e2e {

// The lines a normal start of the GPIO board build writes, in order, while the hardware steps
// are not part of the build.
inline constexpr const char* kBannerLine = "Quorrin HID Server 4.0.0 starting...";
inline constexpr const char* kServingLine = "Initialization complete, listening to HID requests.";

// Everything is stopped in TearDown (and by the members' destructors), also after a failure.
class HidServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts qn-hid-server on the bus (not waiting for anything).
  ChildProcess& StartServer(const ProgramOptions& options = {});
  // Starts qn-hid-server and waits until it owns the name and has written its serving line.
  ChildProcess& StartServing(const ProgramOptions& options = {});

  // Sends sig and waits for the exit; the exit code (128 + signal when killed), or -1.
  int StopWith(ChildProcess& process, int sig);

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<BusClient> client;
  std::vector<std::unique_ptr<ChildProcess>> servers;
};

}  // namespace qn::e2e
