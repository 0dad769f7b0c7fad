// The body both entry functions share: stop signals, the dispatcher, the connection and the
// service name, the server's service loop, the orderly stop and the exit status.
#pragma once

#include <dbus-c++/connection.h>

#include <functional>

#include "bus/hiddispatcher.h"
#include "bus/servicerun.h"
#include "bus/servicewatchdog.h"

namespace qn::bus {

// What one build adds to the common entry. Main thread.
struct ServiceEntry {
  // Sets up the log before anything is logged (may be empty).
  std::function<void()> logBeforeDispatcher;
  // Sets up the log once the dispatcher is ready (may be empty).
  std::function<void()> logWithDispatcher;
  // Builds the server on `connection`, which has asked for the service name, and serves
  // (ServeUntilStop); the server is gone when it returns. 0 to end with StopExitStatus(),
  // otherwise the status to end with once the connection is closed. Exceptions thrown before
  // serving end the process with status 1, "Fatal error before serving" logged.
  std::function<int(DBus::Connection& connection, HidDispatcher& dispatcher)> serve;
};

// The entry function: blocks and handles the stop signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT),
// sets up the dispatcher (status 1 when it cannot), connects to the system bus, asks for the
// service name, runs entry.serve, closes the connection; returns the process's exit status.
int ServiceMain(const ServiceEntry& entry);

// Serves with `server` until the stop: the watchdog (from the environment) asks it whether its
// workers run; a stop, the loss of the bus or a part that gave up end the loop as RunService
// says, the server's hardware released first.
template <class Server>
void ServeUntilStop(HidDispatcher& dispatcher, Server& server) {
  WatchdogFromEnvironment(dispatcher, [&server] { return server.WorkersAlive(); });
  RunService(dispatcher, [&server] { server.ReleaseHardware(); });
}

}  // namespace qn::bus
