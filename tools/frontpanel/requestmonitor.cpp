// A second connection to the bus, as a monitor, that sees the LED requests made of the daemon
// by anyone and whether the daemon took them.
#include "requestmonitor.h"

#include <cstdlib>
#include <cstring>

#include "bus/busnames.h"

namespace qn::panel {

namespace {

// Opens a bus connection of its own, makes it a monitor and reports an LED request once its reply
// shows that it was accepted. The constructor either completes the set-up or leaves the reason in
// why_; afterwards Process drains what has arrived into Handle. Handle gives calls and replies to
// tracker_, and a request that comes back from it goes to onRequest_. A null bus_ means off,
// whether set-up failed or the connection was lost later, and nothing here reconnects.
std::string Text(const char* s) {
  return s == nullptr ? std::string() : std::string(s);
}

}  // namespace

RequestMonitor::RequestMonitor(const std::string& address, Callback onRequest)
    : onRequest_(std::move(onRequest)) {
  // The connection is built by hand from sd_bus_new, which knows no address, so the system bus has
  // to be looked up here.
  std::string where = address;
  if (where.empty()) {
    const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    where = system != nullptr ? system : "unix:path=/run/dbus/system_bus_socket";
  }
  // Calls to the service's name, and every reply (matched to those calls by their serials).
  const std::string calls = std::string("type='method_call',destination='") + bus::kServiceName +
                            "',interface='" + bus::kInterfaceName + "'";
  const char* returns = "type='method_return'";
  const char* errors = "type='error'";
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_new(&bus_);
  // Each step runs only if the previous ones succeeded, so r keeps the first error. Address,
  // monitor and client mode must be set before sd_bus_start.
  if (r >= 0)
    r = sd_bus_set_address(bus_, where.c_str());
  if (r >= 0)
    r = sd_bus_set_monitor(bus_, 1);
  if (r >= 0)
    r = sd_bus_set_bus_client(bus_, 1);
  if (r >= 0)
    r = sd_bus_start(bus_);
  if (r >= 0) {
    // The 3 is the length of the "as" array and must match the number of rules after it; the
    // closing 0U is the flags argument.
    r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr,
                           "asu", 3, calls.c_str(), returns, errors, 0U);
  }
  if (r < 0) {
    // Stop gets its own copy of the text, so it must run before sd_bus_error_free releases
    // error.message.
    Stop(error.message != nullptr ? error.message : std::strerror(-r));
  }
  sd_bus_error_free(&error);
}

RequestMonitor::~RequestMonitor() {
  sd_bus_flush_close_unref(bus_);
}

void RequestMonitor::Stop(const std::string& why) {
  sd_bus_flush_close_unref(bus_);
  // Cleared so that Active, Fd and Events report the monitor as off and the destructor does not
  // release the connection twice.
  bus_ = nullptr;
  why_ = why;
}

int RequestMonitor::Fd() const {
  return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1;
}

short RequestMonitor::Events() const {
  if (bus_ == nullptr)
    return 0;
  const int events = sd_bus_get_events(bus_);
  if (events <= 0)
    return 0;
  return static_cast<short>(events);
}

void RequestMonitor::Process() {
  while (bus_ != nullptr) {
    sd_bus_message* message = nullptr;
    const int r = sd_bus_process(bus_, &message);
    if (r < 0) {
      Stop(std::string("the monitor's connection was lost: ") + std::strerror(-r));
      return;
    }
    if (message != nullptr) {
      Handle(message);
      sd_bus_message_unref(message);
    }
    // A positive result without a message still means progress, so the loop goes on until
    // sd_bus_process returns 0.
    if (r == 0)
      return;
  }
}

void RequestMonitor::Handle(sd_bus_message* message) {
  uint8_t type = 0;
  if (sd_bus_message_get_type(message, &type) < 0)
    return;
  if (type == SD_BUS_MESSAGE_METHOD_CALL) {
    const std::string member = Text(sd_bus_message_get_member(message));
    LedRequest request;
    if (member == "SetColor") {
      request.kind = LedRequest::Kind::kSteady;
      // A call with other argument types is dropped before it reaches the tracker.
      if (sd_bus_message_read(message, "yyy", &request.r, &request.g, &request.b) < 0)
        return;
    } else if (member == "PulseColor") {
      request.kind = LedRequest::Kind::kPulse;
      if (sd_bus_message_read(message, "yyyd", &request.r, &request.g, &request.b,
                              &request.interval) < 0)
        return;
    } else if (member == "ClearColor") {
      request.kind = LedRequest::Kind::kOff;
    } else {
      return;
    }
    // The call is only noted here, since the daemon may still refuse it. Serials are unique per
    // sender only, so the sender is part of the key.
    uint64_t serial = 0;
    if (sd_bus_message_get_cookie(message, &serial) >= 0)
      tracker_.OnCall(Text(sd_bus_message_get_sender(message)), serial, request);
    return;
  }
  if (type != SD_BUS_MESSAGE_METHOD_RETURN && type != SD_BUS_MESSAGE_METHOD_ERROR)
    return;
  uint64_t replySerial = 0;
  if (sd_bus_message_get_reply_cookie(message, &replySerial) < 0)
    return;
  // A reply's destination is the original caller: a call from :1.7 with serial 12 is answered to
  // :1.7 with reply serial 12.
  const auto accepted = tracker_.OnReply(Text(sd_bus_message_get_destination(message)), replySerial,
                                         type == SD_BUS_MESSAGE_METHOD_ERROR);
  if (accepted && onRequest_)
    onRequest_(*accepted);
}

}  // namespace qn::panel
