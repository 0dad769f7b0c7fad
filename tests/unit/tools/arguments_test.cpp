// qn-hidctl's command line: commands, colours, seconds and options, and what is refused.
#include "arguments.h"

#include <gtest/gtest.h>

namespace qn::hidctl {
namespace {

// One command line and the values its parse must deliver. Fields the command does not use are
// listed with their defaults, 0, empty or false, and are compared too, so a stray value left in
// them fails the case.
struct Accepted {
  std::vector<std::string> args;
  Command command;
  Rgb color;
  double interval;
  std::string address;
  bool json;
};

TEST(ArgumentsTest, AcceptsEveryCommandInEveryForm) {
  // Colours come as three decimals or as one #rrggbb word in either letter case: #FF0010 gives
  // 255, 0 and 16. Digits and exponent decide a number's range together: 0.001e312 is 1e309 and
  // becomes the largest double, while 1000000e-400 is 1e-394 and becomes 0. Options may stand
  // before or after the command, and --help takes precedence over clear.
  const Accepted cases[] = {
      {{"color", "255", "0", "16"}, Command::kColor, {255, 0, 16}, 0, "", false},
      {{"color", "#FF0010"}, Command::kColor, {255, 0, 16}, 0, "", false},
      {{"color", "#0a0B0c"}, Command::kColor, {10, 11, 12}, 0, "", false},
      {{"color", "007", "0", "0"}, Command::kColor, {7, 0, 0}, 0, "", false},
      {{"pulse", "0", "0", "255", "2.5"}, Command::kPulse, {0, 0, 255}, 2.5, "", false},
      {{"pulse", "#0000ff", "1e1"}, Command::kPulse, {0, 0, 255}, 10, "", false},
      // Beyond a double's range a number is still one: the nearest double, for the daemon to
      // refuse.
      {{"pulse", "1", "2", "3", "1e400"},
       Command::kPulse,
       {1, 2, 3},
       1.7976931348623157e308,
       "",
       false},
      {{"pulse", "1", "2", "3", "-1e999"},
       Command::kPulse,
       {1, 2, 3},
       -1.7976931348623157e308,
       "",
       false},
      {{"pulse", "1", "2", "3", "1e-400"}, Command::kPulse, {1, 2, 3}, 0, "", false},
      {{"pulse", "1", "2", "3", "0.000001e-399"}, Command::kPulse, {1, 2, 3}, 0, "", false},
      {{"pulse", "1", "2", "3", "1000000e-400"}, Command::kPulse, {1, 2, 3}, 0, "", false},
      {{"pulse", "1", "2", "3", "0.001e312"},
       Command::kPulse,
       {1, 2, 3},
       1.7976931348623157e308,
       "",
       false},
      // A negative interval is a number; the daemon says whether it takes it.
      {{"pulse", "1", "2", "3", "-1"}, Command::kPulse, {1, 2, 3}, -1, "", false},
      {{"pulse", "1", "2", "3", "-.5"}, Command::kPulse, {1, 2, 3}, -0.5, "", false},
      {{"pulse", "1", "2", "3", "+.5"}, Command::kPulse, {1, 2, 3}, 0.5, "", false},
      {{"clear"}, Command::kClear, {}, 0, "", false},
      {{"jack"}, Command::kJack, {}, 0, "", false},
      {{"monitor", "--json"}, Command::kMonitor, {}, 0, "", true},
      {{"--json", "monitor"}, Command::kMonitor, {}, 0, "", true},
      {{"--address", "unix:path=/b", "clear"}, Command::kClear, {}, 0, "unix:path=/b", false},
      {{"clear", "--address=unix:path=/b"}, Command::kClear, {}, 0, "unix:path=/b", false},
      {{"clear", "--help"}, Command::kHelp, {}, 0, "", false},
      {{"-h"}, Command::kHelp, {}, 0, "", false},
      {{"help"}, Command::kHelp, {}, 0, "", false},
  };
  for (const Accepted& c : cases) {
    // Joins the words so that a failure names its case; the trace lasts for one pass of the loop.
    std::string trace;
    for (const auto& a : c.args)
      trace += a + " ";
    SCOPED_TRACE(trace);
    const ParseResult r = ParseArguments(c.args);
    // Ends the test at a refused line, since comparing the arguments of a failed parse would only
    // add noise.
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.arguments.command, c.command);
    EXPECT_EQ(r.arguments.color.r, c.color.r);
    EXPECT_EQ(r.arguments.color.g, c.color.g);
    EXPECT_EQ(r.arguments.color.b, c.color.b);
    EXPECT_DOUBLE_EQ(r.arguments.interval, c.interval);
    EXPECT_EQ(r.arguments.address, c.address);
    EXPECT_EQ(r.arguments.json, c.json);
  }
}

TEST(ArgumentsTest, CheckTakesItsTimeoutQuestionsAndJsonOptions) {
  struct Case {
    std::vector<std::string> args;
    double timeout;
    bool ledQuestions;
    bool json;
  };
  // The first row fixes the defaults: 10 seconds, with the LED questions on. The values 0.1 and
  // 3600 are accepted here, while 0.05 and 3601 are refused in the table of errors below, which
  // pins the limits from both sides.
  const Case cases[] = {
      {{"check"}, 10, true, false},
      {{"check", "--timeout", "2.5"}, 2.5, true, false},
      {{"--timeout=0.1", "check"}, 0.1, true, false},
      {{"check", "--timeout", "3600", "--no-led-questions", "--json"}, 3600, false, true},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseArguments(c.args);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.arguments.command, Command::kCheck);
    EXPECT_DOUBLE_EQ(r.arguments.timeout, c.timeout);
    EXPECT_EQ(r.arguments.ledQuestions, c.ledQuestions);
    EXPECT_EQ(r.arguments.json, c.json);
  }
}

// One command line that must be refused. The message is a fragment to be found in the actual text,
// so a usage line may go on after it.
struct Refused {
  std::vector<std::string> args;
  ExitCode code;
  const char* message;
};

TEST(ArgumentsTest, RefusesUsageErrorsAndBadNumbersWithTheirOwnStatus) {
  // The number of words is judged before their values: color takes one or three, pulse two or
  // four, and other counts are usage errors. With a fitting count, an unreadable value gets
  // kExitBadNumber, so "pulse ff0010 2" is a bad colour but "pulse #ff0010 2 3" is bad usage. A
  // minus before a digit makes a value, as in -1 for blue, whereas -x is an unknown option. Words
  // such as inf, nan and 0x10, which strtod would take, are no numbers here.
  const Refused cases[] = {
      // No command is a usage error, which --help is not.
      {{}, kExitUsage, "no command given"},
      {{"--address", "unix:path=/b"}, kExitUsage, "no command given"},
      {{"blink"}, kExitUsage, "unknown command 'blink'"},
      {{"--verbose", "clear"}, kExitUsage, "unknown option '--verbose'"},
      {{"-x"}, kExitUsage, "unknown option '-x'"},
      {{"color"}, kExitUsage, "usage: qn-hidctl color"},
      {{"color", "1", "2"}, kExitUsage, "usage: qn-hidctl color"},
      {{"color", "1", "2", "3", "4"}, kExitUsage, "usage: qn-hidctl color"},
      {{"color", "#ffffff", "1"}, kExitUsage, "usage: qn-hidctl color"},
      {{"pulse", "1", "2", "3"}, kExitUsage, "usage: qn-hidctl pulse"},
      {{"pulse", "#ffffff"}, kExitUsage, "usage: qn-hidctl pulse"},
      {{"jack", "now"}, kExitUsage, "jack takes no arguments"},
      {{"--json", "clear"}, kExitUsage, "--json applies to monitor and check only"},
      {{"check", "now"}, kExitUsage, "check takes no arguments"},
      {{"clear", "--timeout", "5"}, kExitUsage, "--timeout applies to check only"},
      {{"monitor", "--no-led-questions"}, kExitUsage, "--no-led-questions applies to check only"},
      {{"check", "--timeout"}, kExitUsage, "--timeout needs a number of seconds"},
      {{"check", "--timeout", "0"}, kExitBadNumber, "'0' is not a timeout"},
      {{"check", "--timeout=0.05"}, kExitBadNumber, "'0.05' is not a timeout"},
      {{"check", "--timeout", "3601"}, kExitBadNumber, "'3601' is not a timeout"},
      {{"check", "--timeout", "-5"}, kExitBadNumber, "'-5' is not a timeout"},
      {{"check", "--timeout", "10s"}, kExitBadNumber, "'10s' is not a timeout"},
      {{"--address"}, kExitUsage, "--address needs a bus address"},
      {{"--address=", "clear"}, kExitUsage, "--address needs a bus address"},
      {{"color", "256", "0", "0"}, kExitBadNumber, "'256' is not a red value"},
      {{"color", "0", "1000", "0"}, kExitBadNumber, "'1000' is not a green value"},
      {{"color", "0", "0", "-1"}, kExitBadNumber, "'-1' is not a blue value"},
      {{"color", "0", "0", "1.5"}, kExitBadNumber, "'1.5' is not a blue value"},
      {{"color", "0x10", "0", "0"}, kExitBadNumber, "'0x10' is not a red value"},
      {{"color", " 1", "0", "0"}, kExitBadNumber, "' 1' is not a red value"},
      {{"color", "", "0", "0"}, kExitBadNumber, "'' is not a red value"},
      {{"color", "#fff"}, kExitBadNumber, "'#fff' is not a colour"},
      {{"color", "#gg0000"}, kExitBadNumber, "'#gg0000' is not a colour"},
      {{"color", "#ff00001"}, kExitBadNumber, "'#ff00001' is not a colour"},
      {{"color", "#12345"}, kExitBadNumber, "'#12345' is not a colour"},
      // One word stands for a colour, with or without its '#'.
      {{"color", "ff0010"}, kExitBadNumber, "'ff0010' is not a colour: write #rrggbb"},
      {{"color", "red"}, kExitBadNumber, "'red' is not a colour"},
      {{"pulse", "ff0010", "2"}, kExitBadNumber, "'ff0010' is not a colour"},
      {{"pulse", "#ff0010", "2", "3"}, kExitUsage, "usage: qn-hidctl pulse"},
      {{"pulse", "1", "2", "3", "abc"}, kExitBadNumber, "'abc' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "2s"}, kExitBadNumber, "'2s' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "inf"}, kExitBadNumber, "'inf' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "nan"}, kExitBadNumber, "'nan' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "0x10"}, kExitBadNumber, "'0x10' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "1e"}, kExitBadNumber, "'1e' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "."}, kExitBadNumber, "'.' is not a number of seconds"},
      {{"pulse", "1", "2", "3", "1,5"}, kExitBadNumber, "'1,5' is not a number of seconds"},
      {{"pulse", "300", "2", "3", "1"}, kExitBadNumber, "'300' is not a red value"},
  };
  for (const Refused& c : cases) {
    // The brackets make an empty word or a leading blank visible: the case with " 1" is traced as
    // [color] [ 1] [0] [0].
    std::string trace;
    for (const auto& a : c.args)
      trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    const ParseResult r = ParseArguments(c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.code, c.code);
    // The status alone would not show which rule refused the line, as many cases share one; the
    // fragment tells them apart.
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
}

TEST(ArgumentsTest, OnlyAMissingCommandAsksForTheHelpOnStandardError) {
  // An empty line and one holding nothing but an option both lack a command. An unknown command or
  // a wrong word count is a usage error as well, but gets its message without the help.
  EXPECT_TRUE(ParseArguments({}).showHelp);
  EXPECT_TRUE(ParseArguments({"--address", "unix:path=/b"}).showHelp);
  EXPECT_FALSE(ParseArguments({"blink"}).showHelp);
  EXPECT_FALSE(ParseArguments({"color", "1"}).showHelp);
}

TEST(ArgumentsTest, DoubleDashEndsTheOptions) {
  // The command itself may follow the double dash, and -2 after it is still read as the interval.
  const ParseResult r = ParseArguments({"--", "pulse", "1", "2", "3", "-2"});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_DOUBLE_EQ(r.arguments.interval, -2);
  // Behind the double dash, --help is an ordinary word in the command's place. Were it still taken
  // as an option, the parse would succeed with kHelp.
  const ParseResult help = ParseArguments({"--", "--help"});
  EXPECT_FALSE(help.ok);
  EXPECT_EQ(help.code, kExitUsage);
}

TEST(ArgumentsTest, ComponentsCoverTheByteRangeExactly) {
  uint8_t value = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int i = 0; i <= 255; ++i) {
    ASSERT_TRUE(ParseComponent(std::to_string(i), value)) << i;
    EXPECT_EQ(value, i);
  }
  EXPECT_FALSE(ParseComponent("256", value));
  // The value would fit, but the word has four digits. Leading zeros are fine within three, as 007
  // in the table of accepted lines shows.
  EXPECT_FALSE(ParseComponent("0255", value));
}

}  // namespace
}  // namespace qn::hidctl
