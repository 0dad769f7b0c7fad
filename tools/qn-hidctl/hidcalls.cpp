// The method calls of qn-hidctl on the HID service.
#include "hidcalls.h"

#include <cstring>

#include "bus/busnames.h"
#include "callerrors.h"

namespace qn::hidctl {

namespace {

// Owns a reply and the error of one call.
struct Reply {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* message = nullptr;
  int result = 0;

  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // Both release calls accept the initial null message and SD_BUS_ERROR_NULL, so a Reply that was
  // never used for a call is destroyed the same way as a filled one.
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

CallOutcome Failure(sd_bus* bus, Command command, const Reply& reply) {
  const CallFailure failure = ExplainFailedCall(bus, command, reply.error, reply.result);
  return {failure.code, {}, failure.message};
}

}  // namespace

CallFailure ExplainFailedCall(sd_bus* bus, Command command, const sd_bus_error& error, int result) {
  const std::string name = error.name != nullptr ? error.name : "";
  std::string text = error.message != nullptr ? error.message : "";
  // sd-bus returns a negative errno, so the sign is flipped for strerror: a result of -110 looks
  // up errno 110. An error that carries a name or a message keeps its own text.
  if (name.empty() && text.empty())
    text = std::strerror(-result);
  // A connection that is closed or never got through authentication and Hello failed as a
  // transport, whatever error the call reports.
  const Connection connection = sd_bus_is_open(bus) > 0 && sd_bus_is_ready(bus) > 0
                                    ? Connection::kRunning
                                    : Connection::kBroken;
  return ExplainCallError(command, name, text, connection);
}

CallOutcome CallHid(sd_bus* bus, const Arguments& arguments) {
  Reply reply;
  const Rgb& c = arguments.color;
  // The values travel as C varargs, so the signature must match them in number and type: "yyyd"
  // takes three bytes and then a double. A null signature sends no arguments.
  const auto call = [&](const char* member, const char* signature, auto... values) {
    reply.result = sd_bus_call_method(bus, bus::kServiceName, bus::kObjectPath, bus::kInterfaceName,
                                      member, &reply.error, &reply.message, signature, values...);
  };
  switch (arguments.command) {
    case Command::kColor:
      call("SetColor", "yyy", c.r, c.g, c.b);
      break;
    case Command::kPulse:
      call("PulseColor", "yyyd", c.r, c.g, c.b, arguments.interval);
      break;
    case Command::kClear:
      call("ClearColor", nullptr);
      break;
    case Command::kJack:
      call("JackState", nullptr);
      break;
    // These commands return before the reply is looked at, because no call was made and its result
    // would still be 0.
    case Command::kHelp:
    case Command::kMonitor:
    case Command::kCheck:
      return {kExitUsage, {}, "not a method call"};
  }
  if (reply.result < 0)
    return Failure(bus, arguments.command, reply);
  if (arguments.command == Command::kJack) {
    // sd-bus stores a "b" value in an int, so a C++ bool here would be overrun. The read returns 0
    // at the end of the message, which is why an empty reply counts as a failure too.
    int jackedIn = 0;
    if (sd_bus_message_read(reply.message, "b", &jackedIn) <= 0)
      return {kExitFailed, {}, "the daemon's JackState reply carries no boolean"};
    return {kExitOk, jackedIn ? "in" : "out", {}};
  }
  // The default outcome is kExitOk with no output, so a successful color, pulse or clear prints
  // nothing.
  return {};
}

}  // namespace qn::hidctl
