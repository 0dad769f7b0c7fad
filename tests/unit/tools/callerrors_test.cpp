// What qn-hidctl makes of each error a call can get: its exit status and its message.
#include "callerrors.h"

#include <gtest/gtest.h>

namespace qn::hidctl {
namespace {

struct Case {
  Command command;
  const char* name;
  const char* text;
  ExitCode code;
  const char* message;
  Connection connection = Connection::kRunning;
};

TEST(CallErrorsTest, EachErrorHasItsStatusAndAPlainMessage) {
  const Case cases[] = {
      {Command::kColor, "org.freedesktop.DBus.Error.ServiceUnknown", "x", kExitNotRunning,
       "the HID daemon is not running"},
      {Command::kClear, "org.freedesktop.DBus.Error.NameHasNoOwner", "x", kExitNotRunning,
       "the HID daemon is not running"},
      {Command::kColor, "org.freedesktop.DBus.Error.Spawn.ChildExited", "exit 255", kExitNotRunning,
       "the HID daemon could not be started: exit 255"},
      {Command::kColor, "org.freedesktop.DBus.Error.AccessDenied", "Rejected send message",
       kExitAccessDenied, "access denied by the bus policy"},
      // The policy may have been changed locally: the message names the policy files, no group.
      {Command::kJack, "org.freedesktop.DBus.Error.AccessDenied", "", kExitAccessDenied,
       "this user may not call vorn.zorvik.Quorrin.Hid (its policy files in "
       "/usr/share/dbus-1/system.d and /etc/dbus-1/system.d say who may)"},
      {Command::kPulse, "org.freedesktop.DBus.Error.InvalidArgs",
       "the interval 0.01 s is outside 0.064 to 86400 s", kExitIntervalRefused,
       "the daemon refused the interval: the interval 0.01 s is outside 0.064 to 86400 s"},
      // InvalidArgs to another method is not about an interval.
      {Command::kColor, "org.freedesktop.DBus.Error.InvalidArgs", "bad", kExitFailed,
       "the daemon refused the request: bad (org.freedesktop.DBus.Error.InvalidArgs)"},
      {Command::kJack, "org.freedesktop.DBus.Error.UnknownMethod", "no", kExitNotSupported,
       "no headphone jack"},
      {Command::kColor, "vorn.zorvik.Quorrin.Hid.Error.NotAvailable",
       "The status LED is not available", kExitFailed,
       "the daemon refused the request: The status LED is not available"},
      {Command::kColor, "vorn.zorvik.Quorrin.Hid.Error.Failed", "SetColor failed: i2c", kExitFailed,
       "SetColor failed: i2c"},
      {Command::kClear, "org.freedesktop.DBus.Error.NoReply", "timeout", kExitFailed,
       "the daemon did not answer: timeout"},
      {Command::kClear, "", "Connection reset by peer", kExitFailed, "Connection reset by peer"},
      // The transport failed: the bus's fault, not the daemon's, whatever the error is called.
      {Command::kClear, "org.freedesktop.DBus.Error.Disconnected", "", kExitNoBus,
       "the connection to the bus failed: org.freedesktop.DBus.Error.Disconnected"},
      {Command::kColor, "org.freedesktop.DBus.Error.NoServer", "gone", kExitNoBus,
       "the connection to the bus failed: gone"},
      {Command::kColor, "System.Error.ENOTCONN", "Transport endpoint is not connected", kExitNoBus,
       "the connection to the bus failed: Transport endpoint is not connected "
       "(System.Error.ENOTCONN)",
       Connection::kBroken},
      // An errno of sd-bus on a connection that still looks open is still local.
      {Command::kPulse, "System.Error.EPIPE", "Broken pipe", kExitNoBus,
       "the connection to the bus failed: Broken pipe (System.Error.EPIPE)"},
      // A timeout while the connection never got running is the bus's; on a running one, the
      // daemon did not answer.
      {Command::kClear, "org.freedesktop.DBus.Error.Timeout", "Connection timed out", kExitNoBus,
       "the connection to the bus failed: Connection timed out", Connection::kBroken},
      {Command::kClear, "org.freedesktop.DBus.Error.Timeout", "Connection timed out", kExitFailed,
       "the daemon did not answer: Connection timed out"},
      // Even an error that would be the daemon's counts as the bus's on a broken connection.
      {Command::kPulse, "org.freedesktop.DBus.Error.InvalidArgs", "x", kExitNoBus,
       "the connection to the bus failed", Connection::kBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallFailure f = ExplainCallError(c.command, c.name, c.text, c.connection);
    EXPECT_EQ(f.code, c.code);
    EXPECT_NE(f.message.find(c.message), std::string::npos) << f.message;
    // Only the daemon's own refusals are blamed on it.
    if (c.code == kExitNoBus) {
      EXPECT_EQ(f.message.find("daemon"), std::string::npos) << f.message;
    }
    if (c.code == kExitAccessDenied) {
      EXPECT_EQ(f.message.find("quorrin"), std::string::npos) << f.message;
    }
  }
}

}  // namespace
}  // namespace qn::hidctl
