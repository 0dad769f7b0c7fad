// Tests of the exception family: formatting, verbatim messages, type names, copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "exception/baseexceptions.h"
#include "thread/thread.h"

namespace {

// Checks a family of exception classes, partly at compile time through the static asserts and
// partly at run time. The first tests take MsgException through formatting, an empty message,
// verbatim text and copying. One parameterized suite then puts the same expectations to five
// types: Member wraps the constructors of a type in lambdas, and each lambda returns a Report of
// the texts. The last test compares what() through a base reference and through the type itself.
static_assert(std::is_constructible_v<MsgException, const std::string&>,
              "one std::string must select the verbatim constructor unambiguously");
static_assert(std::is_copy_constructible_v<ThreadException>);
static_assert(std::is_nothrow_move_constructible_v<MsgException>);

TEST(MsgException, FormatsAnIntegerIntoTheMessage) {
  const MsgException e("value %d here", 7);
  EXPECT_EQ(e.Message(), "value 7 here");
  EXPECT_STREQ(e.what(), "MsgException - value 7 here");
}

TEST(MsgException, DefaultHasAnEmptyMessage) {
  const MsgException e;
  EXPECT_EQ(e.Message(), "");
  EXPECT_STREQ(e.what(), "MsgException - ");
}

TEST(MsgException, VerbatimStringKeepsPercentAndLength) {
  // At 300 letters plus the percent sequences, this text would come out changed if it went through
  // the formatter, which keeps 254 characters.
  const std::string text = "100% %s %n %d " + std::string(300, 'v');
  const MsgException e(text);
  EXPECT_EQ(e.Message(), text);
  EXPECT_EQ(std::string(e.what()), "MsgException - " + text);
}

TEST(MsgException, WhatTwiceGivesTheSameText) {
  const MsgException e("n=%d", 1);
  // Copied into a string because what() returns a pointer: if a second call rewrote the same
  // storage, comparing two pointers would not show it.
  const std::string first = e.what();
  EXPECT_EQ(first, e.what());
}

TEST(MsgException, CopyKeepsMessageAndReport) {
  MsgException original("copy %s", "me");
  const MsgException copy(original);
  EXPECT_EQ(copy.Message(), "copy me");
  EXPECT_STREQ(copy.what(), original.what());
}

// What an exception reports: what() and Message().
struct Report {
  std::string what;
  std::string message;
};

template <typename E>
Report ReportOf(const E& e) {
  // Copies both texts while e is alive; the lambdas in Member pass a temporary that is gone once
  // they return.
  return {e.what(), e.Message()};
}

struct Family {
  const char* type;
  std::function<Report(const char*, const char*)> fromCharFormat;
  std::function<Report(const std::string&, const char*)> fromStringFormat;
  std::function<Report(const std::string&)> verbatim;
};

// gtest finds this by argument-dependent lookup and prints the type name instead of the raw bytes
// of the parameter.
void PrintTo(const Family& f, std::ostream* os) {
  *os << f.type;
}

template <typename E>
Family Member(const char* type) {
  // The parameter types of each lambda select the constructor: a C string with an argument, a
  // std::string with an argument, or a lone std::string taken verbatim.
  return {type, [](const char* f, const char* a) { return ReportOf(E(f, a)); },
          [](const std::string& f, const char* a) { return ReportOf(E(f, a)); },
          [](const std::string& m) { return ReportOf(E(m)); }};
}

class FamilyTest : public ::testing::TestWithParam<Family> {};

TEST_P(FamilyTest, ReportsItsTypeNameAndFormatsBothWays) {
  const Family& f = GetParam();
  const std::string prefix = std::string(f.type) + " - ";
  EXPECT_EQ(f.fromCharFormat("<%s>", "a").what, prefix + "<a>");
  EXPECT_EQ(f.fromStringFormat(std::string("[%s]"), "b").what, prefix + "[b]");
  // The %s has no argument here, so it must come through as plain text.
  EXPECT_EQ(f.verbatim("50% %s").what, prefix + "50% %s");
  EXPECT_EQ(f.verbatim("50% %s").message, "50% %s");
}

TEST_P(FamilyTest, FormattedMessagesKeep254Characters) {
  const Family& f = GetParam();
  const std::string long_text(300, 'x');
  // 300 characters go in and 254 come out, whichever type the format has.
  EXPECT_EQ(f.fromCharFormat("%s", long_text.c_str()).message, std::string(254, 'x'));
  EXPECT_EQ(f.fromStringFormat("%s", long_text.c_str()).message, std::string(254, 'x'));
}

// The last argument names each instance after its type; gtest needs these names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Members, FamilyTest,
    ::testing::Values(Member<MsgException>("MsgException"),
                      Member<ThreadException>("ThreadException"),
                      Member<OperationFailedException>("OperationFailedException"),
                      Member<InvalidArgumentException>("InvalidArgumentException"),
                      Member<WarningException>("WarningException")),
    [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.type); });

// Both handlers catch by reference; catching std::exception by value would slice the object and
// lose its own what().
TEST(ThreadException, ReportsTheSameWhenCaughtAsStdException) {
  std::string as_std;
  std::string as_thread;
  try {
    throw ThreadException("worker %d failed", 3);
  } catch (const std::exception& e) {
    as_std = e.what();
  }
  try {
    throw ThreadException("worker %d failed", 3);
  } catch (const ThreadException& e) {
    as_thread = e.what();
  }
  EXPECT_EQ(as_std, "ThreadException - worker 3 failed");
  EXPECT_EQ(as_std, as_thread);
}

}  // namespace
