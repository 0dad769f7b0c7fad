// Entry of qn-hid-server, the GPIO board build: its log on standard error, then the common
// entry (bus set-up, the dispatcher loop, orderly stop) with the GPIO board's server.
#include "bus/servicemain.h"
#include "hidserver.h"
#include "log/log.h"

int main() {
  qn::bus::ServiceEntry entry;
  entry.logBeforeDispatcher = [] { StderrLog::Install(); };
  entry.serve = [](DBus::Connection& connection, qn::bus::HidDispatcher& dispatcher) {
    HidServer server(connection);
    // Returns after a stop signal; ends the process with status 1 when the bus is lost or the
    // buttons cannot be watched again.
    qn::bus::ServeUntilStop(dispatcher, server);
    return 0;
  };
  return qn::bus::ServiceMain(entry);
}
