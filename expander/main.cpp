// Entry of qn-hid-server-expander, the expander board build: syslog, bus set-up, the dispatcher
// loop, orderly stop.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "bus/busnames.h"
#include "bus/hiddispatcher.h"
#include "bus/messageguard.h"
#include "bus/servicerun.h"
#include "bus/servicewatchdog.h"
#include "bus/stopsignals.h"
#include "expander/hidserver.h"
#include "log/log.h"

namespace {

// Never destroyed: niam may run at any moment until the process ends, also while the
// process-wide objects are destroyed after main() has returned.
qn::bus::HidDispatcher& dispatcher = qn::bus::HidDispatcher::ForProcess();

constexpr int kExitStartFailed = 1;
// The interrupt listener could not be restarted: the service manager starts the service anew.
constexpr int kExitListenerFailed = 1;
constexpr const char* kLogIdentity = "quorrin.hid";

}  // namespace

// SIGTERM, SIGINT, SIGHUP and SIGQUIT: notes the signal and asks the dispatcher loop to return
// (safe at any moment, and repeatedly).
void niam(int signal) {
  qn::bus::RecordStopSignal(signal);
  dispatcher.leave();
}

int main() {
  qn::bus::BlockStopSignals();
  qn::bus::ReturnLargeBlocksToTheSystem();
  qn::bus::InstallStopHandlers(niam);

  if (!dispatcher.Ready()) {
    std::clog << kLogCrit << "Cannot set up the bus dispatcher: " << dispatcher.SetupError()
              << std::endl;
    return kExitStartFailed;
  }
  DBus::default_dispatcher = &dispatcher;
  Log::Init(kLogIdentity);

  try {
    DBus::Connection connection = DBus::Connection::SystemBus();
    dispatcher.WatchConnection(connection);
    qn::bus::MessageGuard guard(connection);
    connection.request_name(qn::bus::kServiceName, 0);
    bool listenerGaveUp = false;
    {
      HidServer server(connection);
      // Without its hardware the service does not serve: it stops at once, normally.
      if (server.HardwareReady()) {
        qn::bus::WatchdogFromEnvironment(dispatcher, [&server] { return server.WorkersAlive(); });
        // Returns after a stop signal (or a listener that could not be restarted); ends the
        // process with status 1 when the bus is lost.
        qn::bus::RunService(dispatcher, [&server] { server.ReleaseHardware(); });
        listenerGaveUp = server.ListenerGaveUp();
      }
    }
    qn::bus::CloseConnection(dispatcher, connection);
    if (listenerGaveUp) {
      return kExitListenerFailed;
    }
  } catch (const std::exception& e) {
    std::clog << kLogCrit << "Fatal error before serving: " << e.what() << std::endl;
    return kExitStartFailed;
  }
  return qn::bus::StopExitStatus();
}
