// Error replies: valid names, valid UTF-8 text, and failures of every kind turned into them.
#include "bus/buserrors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qn::bus {
namespace {

// Pins down how a failing bus method becomes an error reply. Error names are checked against the
// D-Bus form, message text is turned into valid UTF-8, and RunBusMethod maps whatever a method
// body throws to a DBus::Error using both rules. MakeBusError builds such errors directly and
// swaps an invalid name for the generic one.
TEST(BusErrorNames, AreValidAndUnderTheServiceNamespace) {
  for (const char* name : {kErrorFailed, kErrorNotAvailable}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsValidErrorName(name));
    EXPECT_EQ(std::string(name).rfind("vorn.zorvik.Quorrin.Hid.Error.", 0), 0u);
  }
  for (const char* bad : {"", "NoDots", "vorn..Hid", "vorn.zorvik.9Bad", "vorn.zorvik.Hid."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValidErrorName(bad));
  }
  EXPECT_FALSE(IsValidErrorName(nullptr));
}

TEST(ToValidUtf8, KeepsValidTextAndReplacesEveryInvalidByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"gr\xc3\xbc\xc3\x9f"
       "e",
       "gr\xc3\xbc\xc3\x9f"
       "e"},
      {"\xe2\x82\xac and \xf0\x9f\x98\x80", "\xe2\x82\xac and \xf0\x9f\x98\x80"},
      {"bad \xff byte", "bad ? byte"},
      {"cut \xe2\x82", "cut ??"},
      {"overlong \xc0\xaf", "overlong ??"},
      {"surrogate \xed\xa0\x80", "surrogate ???"},
      {"beyond \xf4\x90\x80\x80", "beyond ????"},
      {std::string("nul\0inside", 10), "nul?inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(ToValidUtf8(c.in), c.out);
  }
}

TEST(RunBusMethod, TurnsEveryFailureIntoAWellFormedBusError) {
  try {
    // The exception's text follows the method name, with its stray byte already replaced.
    RunBusMethod("PulseColor", [] { throw std::runtime_error("no worker \xff"); });
    FAIL() << "nothing thrown";
  } catch (const DBus::Error& e) {
    EXPECT_STREQ(e.name(), kErrorFailed);
    EXPECT_STREQ(e.message(), "PulseColor failed: no worker ?");
  }
  try {
    // A thrown int carries no text, so the message stops after "failed".
    RunBusMethod("SetColor", [] { throw 42; });
    FAIL() << "nothing thrown";
  } catch (const DBus::Error& e) {
    EXPECT_STREQ(e.name(), kErrorFailed);
    EXPECT_STREQ(e.message(), "SetColor failed");
  }
  try {
    // An error that is already a DBus::Error keeps its own name and text, without the "ClearColor
    // failed" prefix.
    RunBusMethod("ClearColor", [] { throw MakeBusError(kErrorNotAvailable, "gone"); });
    FAIL() << "nothing thrown";
  } catch (const DBus::Error& e) {
    EXPECT_STREQ(e.name(), kErrorNotAvailable);
    EXPECT_STREQ(e.message(), "gone");
  }
  bool ran = false;
  EXPECT_NO_THROW(RunBusMethod("ClearColor", [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(MakeBusError, FallsBackToTheGenericNameForAnInvalidOne) {
  const DBus::Error e = MakeBusError("not a name", "text");
  EXPECT_STREQ(e.name(), kErrorFailed);
  EXPECT_STREQ(e.message(), "text");
}

}  // namespace
}  // namespace qn::bus
