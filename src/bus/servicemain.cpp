// The body both entry functions share: stop signals, the dispatcher, the connection and the
// service name, the service loop, the orderly stop and the exit status.
#include "bus/servicemain.h"

#include <exception>
#include <iostream>

#include "bus/busnames.h"
#include "bus/messageguard.h"
#include "bus/stopsignals.h"
#include "log/log.h"

namespace qn::bus {

namespace {

// Never destroyed: niam may run at any moment until the process ends, also while the
// process-wide objects are destroyed after main() has returned.
HidDispatcher& dispatcher = HidDispatcher::ForProcess();

constexpr int kExitStartFailed = 1;

// SIGTERM, SIGINT, SIGHUP and SIGQUIT: notes the signal and asks the dispatcher loop to return
// (safe at any moment, and repeatedly).
void niam(int signal) {
  RecordStopSignal(signal);
  dispatcher.leave();
}

}  // namespace

int ServiceMain(const ServiceEntry& entry) {
  BlockStopSignals();
  if (entry.logBeforeDispatcher) {
    entry.logBeforeDispatcher();
  }
  ReturnLargeBlocksToTheSystem();
  InstallStopHandlers(niam);

  if (!dispatcher.Ready()) {
    std::clog << kLogCrit << "Cannot set up the bus dispatcher: " << dispatcher.SetupError()
              << std::endl;
    return kExitStartFailed;
  }
  DBus::default_dispatcher = &dispatcher;
  if (entry.logWithDispatcher) {
    entry.logWithDispatcher();
  }

  try {
    DBus::Connection connection = DBus::Connection::SystemBus();
    dispatcher.WatchConnection(connection);
    MessageGuard guard(connection);
    connection.request_name(kServiceName, 0);
    const int status = entry.serve(connection, dispatcher);
    CloseConnection(dispatcher, connection);
    if (status != 0) {
      return status;
    }
  } catch (const std::exception& e) {
    std::clog << kLogCrit << "Fatal error before serving: " << e.what() << std::endl;
    return kExitStartFailed;
  }
  return StopExitStatus();
}

}  // namespace qn::bus
