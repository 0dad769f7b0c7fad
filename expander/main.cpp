// Entry of qn-hid-server-expander, the expander board build: its log to syslog, then the common
// entry (bus set-up, the dispatcher loop, orderly stop) with the expander board's server.
#include "bus/servicemain.h"
#include "expander/hidserver.h"
#include "log/log.h"

namespace {

// The interrupt listener could not be restarted: the service manager starts the service anew.
constexpr int kExitListenerFailed = 1;
constexpr const char* kLogIdentity = "quorrin.hid";

}  // namespace

int main() {
  qn::bus::ServiceEntry entry;
  entry.logWithDispatcher = [] { Log::Init(kLogIdentity); };
  entry.serve = [](DBus::Connection& connection, qn::bus::HidDispatcher& dispatcher) {
    HidServer server(connection);
    // Without its hardware the service does not serve: it stops at once, normally.
    if (!server.HardwareReady()) {
      return 0;
    }
    // Returns after a stop signal (or a listener that could not be restarted); ends the process
    // with status 1 when the bus is lost.
    qn::bus::ServeUntilStop(dispatcher, server);
    return server.ListenerGaveUp() ? kExitListenerFailed : 0;
  };
  return qn::bus::ServiceMain(entry);
}
