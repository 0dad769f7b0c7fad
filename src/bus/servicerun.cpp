// The entry function's service loop, and how the process ends when the loop ends badly.
#include "bus/servicerun.h"

#include <dbus-c++/message.h>
#include <dbus/dbus.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bus/stopsignals.h"
#include "log/log.h"

namespace qn::bus {

namespace {

// Blocks from this size on are mapped on their own and unmapped when freed. Setting it also
// stops glibc from raising the threshold to the size of the largest block freed so far, which is
// what keeps a 30 MiB message's memory in the heap for good.
constexpr int kMmapThresholdBytes = 256 * 1024;

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

// The release calls not answered yet; their answers are taken off the connection here (the
// library's own pending calls cannot be destroyed safely). Dispatcher thread.
struct ReleaseAnswers {
  std::vector<unsigned int> awaited;

  bool Filter(const DBus::Message& message) {
    const int type = message.type();
    if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR)
      return false;
    const auto serial = static_cast<unsigned int>(message.reply_serial());
    const auto it = std::find(awaited.begin(), awaited.end(), serial);
    if (it == awaited.end())
      return false;
    awaited.erase(it);
    return true;
  }
};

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

// The connection of a stop whose release the bus did not answer: open until the process ends.
DBus::Connection* unansweredConnection = nullptr;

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
    // The bus library would release each name with a call that blocks for up to 25 s: the
    // calls go out here instead, and the loop runs until they are answered or the bound passes.
    ReleaseAnswers answers;
    for (const std::string& name : connection.names()) {
      DBus::CallMessage call(kBusName, kBusPath, kBusInterface, "ReleaseName");
      DBus::MessageIter writer = call.writer();
      writer << name;
      unsigned int serial = 0;
      if (connection.send(call, &serial))
        answers.awaited.push_back(serial);
    }
    DBus::MessageSlot filter;
    filter = new DBus::Callback<ReleaseAnswers, bool, const DBus::Message&>(
        &answers, &ReleaseAnswers::Filter);
    connection.add_filter(filter);
    dispatcher.RunUntil([&answers] { return answers.awaited.empty(); }, kStopFlushBound);
    connection.remove_filter(filter);
    if (!answers.awaited.empty()) {
      // A bus that does not answer: libdbus would never free a connection closed now. It stays
      // open until the process ends, which the bus takes as the release of the names; the copy
      // kept here means that the library's destructor neither releases nor closes anything.
      unansweredConnection = new DBus::Connection(connection);
      return;
    }
    // Nothing left for the library's destructor to release: it only closes the connection.
    const_cast<std::vector<std::string>&>(connection.names()).clear();
    connection.disconnect();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Closing the bus connection failed: " << e.what() << std::endl;
  }
}

}  // namespace qn::bus
