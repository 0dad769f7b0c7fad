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
      {Command::kJack, "org.freedesktop.DBus.Error.AccessDenied", "", kExitAccessDenied,
       "group quorrin"},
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
      {Command::kClear, "org.freedesktop.DBus.Error.Disconnected", "", kExitNoBus,
       "the bus connection was lost"},
      {Command::kClear, "", "Connection reset by peer", kExitFailed, "Connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallFailure f = ExplainCallError(c.command, c.name, c.text);
    EXPECT_EQ(f.code, c.code);
    EXPECT_NE(f.message.find(c.message), std::string::npos) << f.message;
  }
}

}  // namespace
}  // namespace qn::hidctl
