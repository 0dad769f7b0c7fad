// The entry function's service loop, and how the process ends when the loop ends badly.
#include "bus/servicerun.h"

#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "bus/stopsignals.h"
#include "log/log.h"

namespace qn::bus {

namespace {

// Blocks from this size on are mapped on their own and unmapped when freed. Setting it also
// stops glibc from raising the threshold to the size of the largest block freed so far, which is
// what keeps a 30 MiB message's memory in the heap for good.
constexpr int kMmapThresholdBytes = 256 * 1024;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a stop signal";
  }
}

}  // namespace

void ReturnLargeBlocksToTheSystem() {
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

void ExitAfterFailedService(const char* what, const std::function<void()>& beforeExit) {
  std::clog << kLogCrit << what << ", quitting with status " << kExitServiceFailed << std::endl;
  try {
    if (beforeExit)
      beforeExit();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Switching the LED off failed: " << e.what() << std::endl;
  }
  std::exit(kExitServiceFailed);
}

void RunService(HidDispatcher& dispatcher, const std::function<void()>& beforeExit) {
  std::string failure;
  try {
    dispatcher.enter();
    if (dispatcher.ConnectionLost()) {
      failure = "Lost the connection to the system bus";
    } else {
      failure = dispatcher.Failure();
    }
    if (failure.empty()) {
      if (const int signal = FailureStopSignal()) {
        std::clog << kLogWarning << "Stopping on " << SignalName(signal) << ", exit status "
                  << StopExitStatus() << std::endl;
      }
      return;
    }
  } catch (const std::exception& e) {
    failure = std::string("Fatal error while serving: ") + e.what();
  }
  ExitAfterFailedService(failure.c_str(), beforeExit);
}

void CloseConnection(HidDispatcher& dispatcher, DBus::Connection& connection) {
  try {
    dispatcher.FlushOutgoing(kStopFlushBound);
    connection.disconnect();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Closing the bus connection failed: " << e.what() << std::endl;
  }
}

}  // namespace qn::bus
