// Entry of qn-hid-server, the GPIO board build: bus set-up, the dispatcher loop, orderly stop.
#include <exception>
#include <iostream>

#include "bus/busnames.h"
#include "bus/hiddispatcher.h"
#include "bus/messageguard.h"
#include "bus/servicerun.h"
#include "bus/servicewatchdog.h"
#include "bus/stopsignals.h"
#include "hidserver.h"
#include "log/log.h"

namespace {

// Never destroyed: niam may run at any moment until the process ends, also while the
// process-wide objects are destroyed after main() has returned.
qn::bus::HidDispatcher& dispatcher = qn::bus::HidDispatcher::ForProcess();

constexpr int kExitStartFailed = 1;

}  // namespace

// SIGTERM, SIGINT, SIGHUP and SIGQUIT: notes the signal and asks the dispatcher loop to return
// (safe at any moment, and repeatedly).
void niam(int signal) {
  qn::bus::RecordStopSignal(signal);
  dispatcher.leave();
}

int main() {
  qn::bus::BlockStopSignals();
  StderrLog::Install();
  qn::bus::ReturnLargeBlocksToTheSystem();
  qn::bus::InstallStopHandlers(niam);

  if (!dispatcher.Ready()) {
    std::clog << kLogCrit << "Cannot set up the bus dispatcher: " << dispatcher.SetupError()
              << std::endl;
    return kExitStartFailed;
  }
  DBus::default_dispatcher = &dispatcher;

  try {
    DBus::Connection connection = DBus::Connection::SystemBus();
    dispatcher.WatchConnection(connection);
    qn::bus::MessageGuard guard(connection);
    connection.request_name(qn::bus::kServiceName, 0);
    {
      HidServer server(connection);
      qn::bus::WatchdogFromEnvironment(dispatcher, [&server] { return server.WorkersAlive(); });
      // Returns after a stop signal; ends the process with status 1 when the bus is lost or the
      // buttons cannot be watched again.
      qn::bus::RunService(dispatcher, [&server] { server.ReleaseHardware(); });
    }
    qn::bus::CloseConnection(dispatcher, connection);
  } catch (const std::exception& e) {
    std::clog << kLogCrit << "Fatal error before serving: " << e.what() << std::endl;
    return kExitStartFailed;
  }
  return qn::bus::StopExitStatus();
}
