// Bad input for every method of both builds: wrong signatures, missing and extra arguments,
// unknown members, wrong paths and interfaces, no interface or destination, huge and deeply
// nested arguments. Each gets its answer, the daemon goes on serving, and the LED keeps what
// the last valid call set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hidnames.h"
#include "ledprobe.h"
#include "messagevalues.h"
#include "reliabilityfixture.h"

namespace qn::e2e {
namespace {

// Sends each HID method a table of malformed, oversized and misaddressed calls and compares every
// answer with the expected error name or a normal reply. CasesFor derives the table from the
// method's signature, and the fixture turns an entry into a message: the valid arguments first if
// asked for, then the payload. The LED is set to a reference colour before the first call and its
// snapshot compared after each one, so a refused call that still touched the LED is noticed at
// that call.
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
// 4 << 20 is 4,194,304 bytes, used for both the huge array and the huge string.
constexpr size_t kHugeBytes = 4 << 20;

// How the arguments after the valid prefix are written.
enum class Payload { kNone, kPlain, kHugeBytes, kHugeString };

// CasesFor fills this by position, so a field added or moved here changes what every initializer
// there means.
struct BadCall {
  std::string label;
  std::string member;
  const char* path = kHidPath;
  const char* interface = kHidInterface;
  bool destination = true;
  bool validPrefix = false;  // the method's own arguments come first, with the test's values
  std::string signature;     // what follows (or replaces) them, with plain values
  Payload payload = Payload::kPlain;
  std::string error;  // expected error name; empty: a normal reply
};

// Replaces one complete type of a signature, not one character: index 3 of "yyyd" with "s" gives
// "yyys". An index past the end leaves the signature as it was.
std::string Without(const std::string& signature, size_t index, const std::string& with) {
  std::vector<std::string> types = CompleteTypes(signature);
  std::string out;
  for (size_t i = 0; i < types.size(); ++i)
    out += i == index ? with : types[i];
  return out;
}

// Lists the bad calls for one method. Cases with validPrefix false write the whole argument list
// from the signature field; those with it true send the method's own arguments first and use the
// field for what follows them.
std::vector<BadCall> CasesFor(const HidMethod& method) {
  const std::string m = method.member;
  const std::string s = method.signature;
  const std::vector<std::string> types = CompleteTypes(s);
  std::vector<BadCall> cases;
  // A method without arguments has none to leave out or replace, so it gets only the
  // trailing-argument and addressing cases.
  if (!types.empty()) {
    cases.push_back({"no arguments", m, kHidPath, kHidInterface, true, false, "", Payload::kNone,
                     kInvalidArgs});
    // Cuts the last complete type by its length, which may be more than one character; "yyyd"
    // becomes "yyy".
    cases.push_back({"last argument missing", m, kHidPath, kHidInterface, true, false,
                     s.substr(0, s.size() - types.back().size()), Payload::kPlain, kInvalidArgs});
    for (size_t i = 0; i < types.size(); ++i) {
      for (const char* other : {"u", "s", "v", "ay", "(yyy)"}) {
        // Putting in the type that is already there would make a valid call, which would not be
        // refused.
        if (types[i] == other)
          continue;
        cases.push_back({"argument " + std::to_string(i) + " as " + other, m, kHidPath,
                         kHidInterface, true, false, Without(s, i, other), Payload::kPlain,
                         kInvalidArgs});
      }
    }
    // One "u" for each argument, so the count is right and only the types are wrong: "yyyd"
    // becomes "uuuu".
    cases.push_back({"32-bit integers instead", m, kHidPath, kHidInterface, true, false,
                     std::string(types.size(), 'u'), Payload::kPlain, kInvalidArgs});
    // Only the replaced argument is huge; for "yyy" the signature is "ayyy", a 4 MiB array
    // followed by two plain bytes.
    cases.push_back({"huge byte array first", m, kHidPath, kHidInterface, true, false,
                     Without(s, 0, "ay"), Payload::kHugeBytes, kInvalidArgs});
    cases.push_back({"32 nested arrays first", m, kHidPath, kHidInterface, true, false,
                     Without(s, 0, NestedArrays(32)), Payload::kPlain, kInvalidArgs});
    cases.push_back({"32 nested structs first", m, kHidPath, kHidInterface, true, false,
                     Without(s, 0, NestedStructs(32)), Payload::kPlain, kInvalidArgs});
  }
  // Trailing arguments are not read.
  cases.push_back(
      {"extra string", m, kHidPath, kHidInterface, true, true, "s", Payload::kPlain, ""});
  cases.push_back({"extra huge byte array", m, kHidPath, kHidInterface, true, true, "ay",
                   Payload::kHugeBytes, ""});
  cases.push_back(
      {"extra huge string", m, kHidPath, kHidInterface, true, true, "s", Payload::kHugeString, ""});
  cases.push_back({"extra 32 nested structs", m, kHidPath, kHidInterface, true, true,
                   NestedStructs(32), Payload::kPlain, ""});
  cases.push_back({"extra 32 nested arrays and a dictionary", m, kHidPath, kHidInterface, true,
                   true, NestedArrays(32) + "a{sv}", Payload::kPlain, ""});
  // Wrong addressing with the right arguments.
  for (const char* path : {"/", "/vorn/zorvik/Quorrin", "/vorn/zorvik/Quorrin/Hid/x"}) {
    cases.push_back({std::string("path ") + path, m, path, kHidInterface, true, true, "",
                     Payload::kNone, kUnknownMethod});
  }
  // The object path is right here; the interface named is one that does not have this member.
  for (const char* interface : {"org.example.Other", "org.freedesktop.DBus.Introspectable",
                                "org.freedesktop.DBus.Peer", "vorn.zorvik.Quorrin.Hid.Error"}) {
    cases.push_back({std::string("interface ") + interface, m, kHidPath, interface, true, true, "",
                     Payload::kNone, kUnknownMethod});
  }
  cases.push_back(
      {"no interface", m, kHidPath, nullptr, true, true, "", Payload::kNone, kUnknownMethod});
  // Without a destination the bus daemon takes the call as its own and refuses it.
  cases.push_back({"no destination", m, kHidPath, kHidInterface, false, true, "", Payload::kNone,
                   kUnknownMethod});
  // D-Bus member names are case-sensitive, so "setcolor" is not SetColor.
  std::string lower = m;
  for (char& c : lower)
    c = static_cast<char>(tolower(c));
  cases.push_back({"member " + lower, lower, kHidPath, kHidInterface, true, true, "",
                   Payload::kNone, kUnknownMethod});
  cases.push_back({"member " + m + "s", m + "s", kHidPath, kHidInterface, true, true, "",
                   Payload::kNone, kUnknownMethod});
  return cases;
}

class BadInputTest : public ReliabilityTest {
 protected:
  // The method's own arguments: the reference colour, a pulse of 2 s.
  void AppendPrefix(sd_bus_message* m, const HidMethod& method) {
    const Colour c = ReferenceColour();
    const std::string s = method.signature;
    // Both signatures start with the three colour bytes. A method with any other signature gets
    // nothing from here, so a new one with arguments needs its own branch for the valid calls to
    // stay valid.
    if (s == "yyy" || s == "yyyd") {
      sd_bus_message_append(m, "yyy", static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                            static_cast<uint8_t>(c.b));
    }
    // The literal must be a double: sd_bus_message_append takes its variable arguments by the type
    // string, and an int would be misread.
    if (s == "yyyd")
      sd_bus_message_append(m, "d", 2.0);
  }

  void AppendPayload(sd_bus_message* m, const BadCall& call) {
    if (call.payload == Payload::kNone)
      return;
    // Written one complete type at a time, so that a huge value can stand among plain ones.
    const std::vector<std::string> types = CompleteTypes(call.signature);
    for (size_t i = 0; i < types.size(); ++i) {
      // The payload kind enlarges only the type it belongs to: with kHugeString an "s" becomes 4
      // MiB long, while an "ay" beside it keeps its plain value.
      const bool huge = (call.payload == Payload::kHugeBytes && types[i] == "ay") ||
                        (call.payload == Payload::kHugeString && types[i] == "s");
      if (huge && types[i] == "ay") {
        const std::vector<uint8_t> bytes(kHugeBytes, 0xA5);
        ASSERT_GE(sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size()), 0);
      } else if (huge) {
        const std::string text(kHugeBytes, 'q');
        ASSERT_GE(sd_bus_message_append_basic(m, 's', text.c_str()), 0);
      } else {
        ASSERT_TRUE(AppendValues(m, types[i]));
      }
    }
  }
};

TEST_P(BadInputTest, EveryMethodAnswersBadCallsAndKeepsTheLed) {
  Start();
  ASSERT_TRUE(SetReferenceColour().ok);
  // Taken after the reference colour is set, since every later comparison is against this text.
  const std::string reference = LedSnapshot(*daemon);
  // Comparing snapshots shows only that nothing changed; this shows that the GPIO build started
  // from the right colour.
  if (GetParam() == HidBuild::kGpio) {
    const Colour c = ReferenceColour();
    ASSERT_EQ(GpioLedWidths(*daemon), ExpectedGpioWidths(c.r, c.g, c.b));
  }
  for (const HidMethod& method : HidMethods(GetParam())) {
    for (const BadCall& call : CasesFor(method)) {
      SCOPED_TRACE(std::string(method.member) + ": " + call.label);
      const CallResult r = RawCall(
          client->Raw(), call.destination ? kHidName : nullptr, call.path, call.interface,
          call.member,
          [&](sd_bus_message* m) {
            // The prefix has to come before the payload, as message arguments are read in the
            // order they were appended.
            if (call.validPrefix)
              AppendPrefix(m, method);
            AppendPayload(m, call);
          },
          std::chrono::seconds(20));
      if (call.error.empty()) {
        EXPECT_TRUE(r.ok) << r.errorName << ": " << r.errorMessage;
        // JackState answers with one boolean; the other methods reply without arguments.
        const char* replySignature = std::string(method.member) == "JackState" ? "b" : "";
        EXPECT_EQ(r.replySignature, replySignature);
        // The valid call did what it says; put the reference colour back.
        if (std::string(method.member) != "SetColor") {
          ASSERT_TRUE(SetReferenceColour().ok);
        }
      } else {
        EXPECT_EQ(r.errorName, call.error) << r.errorMessage;
      }
      EXPECT_EQ(LedSnapshot(*daemon), reference);
    }
  }
  ExpectServing();
}

// Members that no build has, on the right object and interface.
TEST_P(BadInputTest, UnknownMembersAreRefused) {
  Start();
  // ButtonPress, ButtonDown and JackIn are signal names, Introspect and Ping belong to standard
  // D-Bus interfaces, and the SetColor variants are near misses.
  for (const char* member : {"Explode", "ButtonPress", "ButtonDown", "JackIn", "Introspect", "Ping",
                             "A", "SetColor_", "_SetColor_stub"}) {
    SCOPED_TRACE(member);
    const CallResult r = client->CallHid(member);
    EXPECT_EQ(r.errorName, kUnknownMethod) << r.errorMessage;
  }
  // The expander build does have JackState, so it is tried as an unknown member on the GPIO build
  // only.
  if (GetParam() == HidBuild::kGpio) {
    const CallResult r = client->CallHid("JackState");
    EXPECT_EQ(r.errorName, kUnknownMethod) << "the GPIO build has no jack";
  }
  ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(Builds, BadInputTest, ::testing::ValuesIn(AvailableBuilds()),
                         BuildParamName);

}  // namespace
}  // namespace qn::e2e
