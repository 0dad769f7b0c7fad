// qn-hidctl check's board detection from introspection, and its report.
#include <gtest/gtest.h>

#include "boardkind.h"
#include "checkreport.h"

namespace qn::hidctl::check {
namespace {

TEST(CheckBoardKindTest, JackStateInTheHidInterfaceMeansTheExpanderBoard) {
  // The part shared by the documents below, with the node element left open: each variant adds its
  // interfaces and closes it.
  const std::string head =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n"
      " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
      "  <method name=\"Introspect\"><arg name=\"data\" type=\"s\" direction=\"out\"/></method>\n"
      " </interface>\n";
  const std::string gpio = head +
                           " <interface name=\"vorn.zorvik.Quorrin.Hid\">\n"
                           "  <method name=\"SetColor\"/>\n  <signal name=\"ButtonPress\"/>\n"
                           " </interface>\n</node>\n";
  // Written with single quotes, which XML allows as well as double ones, so detection must not
  // depend on the quote character.
  const std::string expander = head +
                               " <interface name='vorn.zorvik.Quorrin.Hid'>\n"
                               "  <method name='JackState'><arg type='b' direction='out'/>"
                               "</method>\n </interface>\n</node>\n";
  // JackState of some other interface says nothing about this one.
  const std::string elsewhere = head +
                                " <interface name=\"vorn.zorvik.Quorrin.Hid\">\n"
                                "  <method name=\"SetColor\"/>\n </interface>\n"
                                " <interface name=\"vorn.zorvik.Other\">\n"
                                "  <method name=\"JackState\"/>\n </interface>\n</node>\n";
  // A name that only looks like the interface's.
  const std::string lookalike = head +
                                " <interface name=\"vornXzorvik.Quorrin.Hid\">\n"
                                "  <method name=\"SetColor\"/>\n </interface>\n</node>\n";
  EXPECT_EQ(BoardKindFromIntrospection(gpio), BoardKind::kGpio);
  EXPECT_EQ(BoardKindFromIntrospection(expander), BoardKind::kExpander);
  EXPECT_EQ(BoardKindFromIntrospection(elsewhere), BoardKind::kGpio);
  // The X stands where the real name has a dot, so a pattern with unescaped dots would match.
  // Without the real interface there is no answer at all, rather than the GPIO board by default.
  EXPECT_EQ(BoardKindFromIntrospection(lookalike), std::nullopt);
  EXPECT_EQ(BoardKindFromIntrospection(head + "</node>\n"), std::nullopt);
}

// Builds an expander report with a passed button, a wrong one and a colour that was never shown,
// so both output formats meet a time, a detail text and a missing time.
CheckReport TwoItems() {
  CheckReport report;
  report.board = &TraitsOf(BoardKind::kExpander);
  report.daemon = ":1.42";
  report.bus = "the system bus";
  report.started = {1798272000, 0};  // 2026-12-26T08:00:00Z
  // Seconds and nanoseconds: twelve and a half seconds after the start, which the JSON must print
  // as 08:00:12.500Z.
  report.finished = {1798272012, 500000000};
  ItemReport ok;
  ok.item = {ItemKind::kButton, "BTN_OK", "BTN_OK", {}, {}};
  ok.verdict = {Result::kPass, "", {}};
  ok.seconds = 1.25;
  ok.finished = {1798272001, 250000000};
  ItemReport up;
  up.item = {ItemKind::kButton, "BTN_UP", "BTN_UP", {}, {}};
  up.verdict = {Result::kWrong, "BTN_\x1b[2J came instead", {"BTN_\x1b[2J"}};
  up.seconds = 0.5;
  up.finished = {1798272002, 0};
  ItemReport blue;
  blue.item = {ItemKind::kLedColor, "LED blue", "", {0, 0, 255}, "blue"};
  // Neither seconds nor finished is set for this item; the formats show null and a dash for it.
  blue.verdict = {Result::kNotRun, "", {}};
  report.items = {ok, up, blue};
  return report;
}

TEST(CheckReportTest, JsonHasEveryItemWithItsResultTimeAndTheButtonsThatCame) {
  const std::string json = FormatReportJson(TwoItems());
  // Compares the whole string, so key order and the three decimals are fixed too. The empty
  // endedEarly must come out as null, not as an empty string.
  EXPECT_EQ(json,
            "{\"board\":\"expander\",\"daemon\":\":1.42\","
            "\"started\":\"2026-12-26T08:00:00.000Z\",\"finished\":\"2026-12-26T08:00:12.500Z\","
            "\"passed\":false,\"endedEarly\":null,\"items\":["
            "{\"name\":\"BTN_OK\",\"kind\":\"button\",\"result\":\"pass\",\"seconds\":1.250,"
            "\"time\":\"2026-12-26T08:00:01.250Z\",\"detail\":\"\",\"got\":[]},"
            "{\"name\":\"BTN_UP\",\"kind\":\"button\",\"result\":\"wrong\",\"seconds\":0.500,"
            "\"time\":\"2026-12-26T08:00:02.000Z\","
            "\"detail\":\"BTN_\\u001b[2J came instead\",\"got\":[\"BTN_\\u001b[2J\"]},"
            "{\"name\":\"LED blue\",\"kind\":\"led-color\",\"result\":\"not run\","
            "\"seconds\":null,\"time\":null,\"detail\":\"\",\"got\":[]}]}");
}

TEST(CheckReportTest, TheTableNamesTheFailuresAndKeepsTheTerminalSafe) {
  CheckReport report = TwoItems();
  report.endedEarly = "stopped by SIGTERM";
  const std::string text = FormatReportText(report);
  // One decimal is printed, and 1.25 lies exactly halfway in binary, so rounding to even gives 1.2
  // rather than 1.3.
  EXPECT_NE(text.find("\nBTN_OK    pass        1.2 s\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nBTN_UP    wrong       0.5 s    BTN_?[2J came instead\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nLED blue  not run     -\n"), std::string::npos) << text;
  // An item that was not run counts as a failure and is named with the wrong one, leaving 1 of 3
  // passed.
  EXPECT_NE(text.find("\n1 of 3 passed; failed: BTN_UP, LED blue\n"), std::string::npos) << text;
  EXPECT_NE(text.find("The check ended early: stopped by SIGTERM\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(CheckReportTest, OnlyACompleteRunOfPassesAndShownItemsPasses) {
  CheckReport report = TwoItems();
  // With the first item already passed, this and the next line leave the report holding just the
  // two accepted results, pass and shown.
  report.items[1].verdict = {Result::kShown, "", {}};
  report.items[2].verdict = {Result::kPass, "", {}};
  EXPECT_TRUE(AllPassed(report));
  // The verdicts stay good, so the early end alone must fail the report.
  report.endedEarly = "the HID daemon left the bus";
  EXPECT_FALSE(AllPassed(report));
  // Cleared again so that in the loop below the last item's verdict is the sole reason to fail.
  report.endedEarly.clear();
  for (const Result failed : {Result::kWrong, Result::kMissing, Result::kBounced, Result::kNo,
                              Result::kUnanswered, Result::kNotRun}) {
    report.items[2].verdict = {failed, "", {}};
    EXPECT_FALSE(AllPassed(report)) << ResultName(failed);
  }
}

}  // namespace
}  // namespace qn::hidctl::check
