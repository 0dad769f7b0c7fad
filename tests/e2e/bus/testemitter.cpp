// Test publisher of the HID interface: on each SIGUSR1, worker threads emit bursts of ButtonPress.
//
// Usage: qn-test-emitter <threads> <signals-per-thread>. Each signal carries "t<thread>-<n>".
// Exits 0 on SIGTERM, 1 when the bus connection is lost.
#include <pthread.h>
#include <qn-hid-server-glue.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bus/busnames.h"
#include "bus/hiddispatcher.h"
#include "bus/messageguard.h"
#include "bus/queuedobjectadaptor.h"

namespace {

// Publishes the HID object and emits bursts of signals from worker threads while the main thread
// sits in the dispatcher. A trigger thread waits for SIGUSR1 and runs one burst each time. SIGTERM
// makes the dispatcher return, after which main wakes and joins the trigger thread before the
// object goes away. The dispatcher is global so that the signal handler can reach it.
qn::bus::HidDispatcher& dispatcher = qn::bus::HidDispatcher::ForProcess();

class TestHid : public vorn::zorvik::Quorrin::Hid_adaptor,
                public DBus::IntrospectableAdaptor,
                public qn::bus::QueuedObjectAdaptor {
 public:
  explicit TestHid(DBus::Connection& connection)
      : QueuedObjectAdaptor(connection, qn::bus::kObjectPath) {}
  // The empty bodies let calls succeed without effect, so tests can mix answered calls with the
  // bursts.
  void SetColor(const uint8_t&, const uint8_t&, const uint8_t&) override {}
  void ClearColor() override {}
  void PulseColor(const uint8_t&, const uint8_t&, const uint8_t&, const double&) override {}
};

void OnStop(int) {
  dispatcher.leave();
}

void Burst(TestHid& hid, int threads, int perThread) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is copied because the loop changes it while workers run; hid may be a reference since all
    // workers are joined before Burst returns.
    workers.emplace_back([&hid, t, perThread] {
      for (int n = 0; n < perThread; ++n) {
        hid.ButtonPress("t" + std::to_string(t) + "-" + std::to_string(n));
      }
    });
  }
  for (auto& worker : workers)
    worker.join();
  std::cerr << "burst emitted" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  const int threads = std::atoi(argv[1]);
  const int perThread = std::atoi(argv[2]);

  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Blocked before any thread is started, so that all of them inherit the mask. Otherwise SIGUSR1
  // could end the process by its default action instead of waiting for sigwait.
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  signal(SIGTERM, OnStop);
  // Has to precede SystemBus(), as dbus-c++ attaches a new connection to the default dispatcher.
  DBus::default_dispatcher = &dispatcher;

  DBus::Connection connection = DBus::Connection::SystemBus();
  dispatcher.WatchConnection(connection);
  qn::bus::MessageGuard guard(connection);
  connection.request_name(qn::bus::kServiceName, 0);
  int status = 0;
  {
    TestHid hid(connection);
    std::atomic<bool> stopping{false};
    std::thread trigger([&] {
      for (;;) {
        int sig = 0;
        sigwait(&usr1, &sig);
        if (stopping.load())
          return;
        Burst(hid, threads, perThread);
      }
    });
    std::cerr << "ready" << std::endl;
    dispatcher.enter();
    // Set before the signal below, so that the woken thread sees it and returns instead of
    // starting another burst.
    stopping.store(true);
    pthread_kill(trigger.native_handle(), SIGUSR1);
    trigger.join();
    if (dispatcher.ConnectionLost()) {
      std::cerr << "connection lost" << std::endl;
      status = 1;
    }
  }
  return status;
}
