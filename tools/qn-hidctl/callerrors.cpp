// What a failed call of the HID service means to the operator: an exit status and a message.
#include "callerrors.h"

#include "bus/busnames.h"

namespace qn::hidctl {

namespace {

// Sorts a failed call by its D-Bus error name into an exit status and one line of text.
// ExplainCallError tests from the outside in: first the connection, then whether the service is
// there or could be started, then the bus policy, then errors that have a special meaning for one
// command. What no test claims is reported as a refusal by the daemon. The order matters, because
// a broken connection decides the outcome whatever the error name says.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Avoids a dangling colon when the error came without a text.
std::string WithText(const std::string& lead, const std::string& text) {
  return text.empty() ? lead : lead + ": " + text;
}

}  // namespace

CallFailure ExplainCallError(Command command, const std::string& errorName,
                             const std::string& errorText, Connection connection) {
  const std::string service = bus::kServiceName;
  // sd-bus names a local errno System.Error.E... (ENOTCONN, ECONNRESET, EPIPE); the daemon and
  // the bus daemon never answer with those.
  if (connection == Connection::kBroken || errorName == "org.freedesktop.DBus.Error.Disconnected" ||
      errorName == "org.freedesktop.DBus.Error.NoServer" ||
      StartsWith(errorName, "System.Error.E")) {
    // Shows whichever of text and name is present, and the name in brackets when both are, as in
    // "Connection reset by peer (System.Error.ECONNRESET)". With neither, WithText leaves just the
    // lead.
    const std::string text =
        errorText.empty() ? errorName
                          : (errorName.empty() ? errorText : errorText + " (" + errorName + ")");
    return {kExitNoBus, WithText("the connection to the bus failed", text)};
  }
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return {kExitNotRunning,
            "the HID daemon is not running (nobody owns " + service + " on this bus)"};
  }
  // Both prefixes end in a dot and cover a family of errors: the bus failing to launch the service
  // itself, or systemd failing to start its unit.
  if (StartsWith(errorName, "org.freedesktop.DBus.Error.Spawn.") ||
      StartsWith(errorName, "org.freedesktop.systemd1.")) {
    return {kExitNotRunning, WithText("the HID daemon could not be started", errorText)};
  }
  if (errorName == "org.freedesktop.DBus.Error.AccessDenied") {
    return {kExitAccessDenied, "access denied by the bus policy: this user may not call " +
                                   service +
                                   " (its policy files in /usr/share/dbus-1/system.d and "
                                   "/etc/dbus-1/system.d say who may)"};
  }
  // The same error name for another command falls through to the general refusal at the end, since
  // only pulse sends an interval.
  if (errorName == "org.freedesktop.DBus.Error.InvalidArgs" && command == Command::kPulse)
    return {kExitIntervalRefused, WithText("the daemon refused the interval", errorText)};
  if (errorName == "org.freedesktop.DBus.Error.UnknownMethod" && command == Command::kJack) {
    return {kExitNotSupported,
            "the running daemon has no headphone jack (JackState is only in the expander board "
            "build)"};
  }
  // Shares its exit status with the general refusal below; only the wording differs, because
  // silence is not a refusal.
  if (errorName == "org.freedesktop.DBus.Error.NoReply" ||
      errorName == "org.freedesktop.DBus.Error.Timeout") {
    return {kExitFailed, WithText("the daemon did not answer", errorText)};
  }
  const std::string text = errorText.empty() ? errorName : errorText + " (" + errorName + ")";
  return {kExitFailed, "the daemon refused the request: " + text};
}

}  // namespace qn::hidctl
