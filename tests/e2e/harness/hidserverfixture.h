// Test fixture: qn-hid-server started on demand on the root fixture's private bus.
#pragma once

#include <string>

#include "boardtest.h"
#include "hidnames.h"

namespace qn::e2e {

// The lines a normal start of the GPIO board build writes, in order, while the hardware steps
// are not part of the build.
inline constexpr const char* kBannerLine = "Quorrin HID Server 4.0.0 starting...";
inline constexpr const char* kServingLine = "Initialization complete, listening to HID requests.";

class HidServerFixture : public BoardTest {
 protected:
  // Starts qn-hid-server on the bus (not waiting for anything).
  ChildProcess& StartServer(const ProgramOptions& options = {});
  // Starts qn-hid-server and waits until it owns the name and has written its serving line.
  ChildProcess& StartServing(const ProgramOptions& options = {});

  // Sends sig and waits for the exit; the exit code (128 + signal when killed), or -1.
  int StopWith(ChildProcess& process, int sig);
};

}  // namespace qn::e2e
