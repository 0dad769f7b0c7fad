// Tests of the syslog line buffer, the priority manipulator and logPrintf.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "syslog_capture.h"

namespace {

// Exercises the stream buffer that turns ostream output into syslog records, together with the
// priority manipulators and logPrintf. Text enters through a stream bound to a Log, a flush sends
// it, and SyslogCapture holds what arrived for the test to compare. That recorder is shared by the
// whole process, so the fixture empties it before each of its tests. The stream is declared after
// the Log it points to, so it is built later and destroyed first. Table cases cover single
// statements; separate tests cover the identity, std::clog and several threads.
class LogTest : public ::testing::Test {
 protected:
  // Runs after the members are constructed. It empties the records only; the openlog values that
  // the construction of log_ left behind stay.
  void SetUp() override { SyslogCapture::Clear(); }
  Log log_{"qn-test", LOG_LOCAL3};
  std::ostream out_{&log_};
};

// The records in expected stand in the order of sending, and an empty list means that nothing may
// be sent.
struct LineCase {
  const char* name;
  std::function<void(std::ostream&)> write;
  std::vector<SyslogRecord> expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

// Formats and records compare on priority and text only.
SyslogRecord R(int priority, const std::string& text) {
  return {priority, text, "", ""};
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which LogTest
// already brings.
class LogLineTest : public LogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLineTest, SendsTheExpectedRecords) {
  GetParam().write(out_);
  EXPECT_EQ(SyslogCapture::Records(), GetParam().expected);
  for (const SyslogRecord& record : SyslogCapture::Records()) {
    // Record equality ignores the format, so it needs its own check. With the text as format, a
    // "%s" or "%n" in a message would make syslog read arguments that were not passed.
    EXPECT_EQ(record.format, "%s") << "text must never be the format";
  }
}

// A record takes the priority in force when it is sent: in ManipulatorMidLineSetsTheWholeLine, "a
// " is written before kLogCrit and still goes out at 2.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    ::testing::Values(
        LineCase{"PriorityAppliesToOneRecordOnly",
                 [](std::ostream& os) {
                   // The first std::endl sends "x\n" at 4 and uses the priority up, so "next"
                   // falls back to LOG_DEBUG.
                   os << kLogWarning << "x" << std::endl;
                   os << "next" << std::endl;
                 },
                 {R(4, "x\n"), R(LOG_DEBUG, "next\n")}},
        LineCase{"EndlAloneIsOneNewlineRecord",
                 [](std::ostream& os) { os << std::endl; },
                 {R(LOG_DEBUG, "\n")}},
        LineCase{"EmptyFlushSendsNothingAndKeepsPriority",
                 [](std::ostream& os) {
                   // The flush finds no text, so it sends no record and does not use up the
                   // priority; "y" still goes out at 3.
                   os << kLogErr;
                   os.flush();
                   os << "y" << std::endl;
                 },
                 {R(3, "y\n")}},
        LineCase{"PercentSequencesAreLiteral",
                 [](std::ostream& os) { os << kLogInfo << "100% %s %n %d" << std::endl; },
                 {R(6, "100% %s %n %d\n")}},
        LineCase{"ManipulatorMidLineSetsTheWholeLine",
                 [](std::ostream& os) { os << "a " << kLogCrit << "b" << std::endl; },
                 {R(2, "a b\n")}},
        LineCase{"TextWithoutFlushAccumulatesIntoOneRecord",
                 [](std::ostream& os) {
                   // A newline character alone sends nothing. Only the flush in std::endl does, so
                   // three lines make one record.
                   os << kLogNotice << "one\ntwo\n";
                   os << "three" << std::endl;
                 },
                 {R(5, "one\ntwo\nthree\n")}},
        LineCase{"FlushWithoutNewlineSendsThePartialText",
                 [](std::ostream& os) {
                   // The text goes out as it stands, with no newline added.
                   os << kLogAlert << "part";
                   os.flush();
                 },
                 {R(1, "part")}},
        LineCase{"NumbersAndSynonymsFormatAsUsual",
                 [](std::ostream& os) {
                   // Without the cast, a uint8_t would be inserted as a character and not as the
                   // number 200.
                   os << kLogError << "n=" << static_cast<int>(uint8_t{200}) << std::endl;
                   os << kLogCritical << 1.5 << std::endl;
                   os << kLogEmerg << "e" << std::endl;
                 },
                 {R(3, "n=200\n"), R(2, "1.5\n"), R(0, "e\n")}},
        LineCase{"NothingWrittenNothingSent", [](std::ostream& os) { os << kLogInfo; }, {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(LogPriorityValues, AreTheSyslogLevels) {
  EXPECT_EQ(kLogEmerg, 0);
  EXPECT_EQ(kLogAlert, 1);
  EXPECT_EQ(kLogCrit, 2);
  EXPECT_EQ(kLogCritical, 2);
  EXPECT_EQ(kLogErr, 3);
  EXPECT_EQ(kLogError, 3);
  EXPECT_EQ(kLogWarning, 4);
  EXPECT_EQ(kLogNotice, 5);
  EXPECT_EQ(kLogInfo, 6);
  EXPECT_EQ(kLogDebug, 7);
}

TEST_F(LogTest, OpensTheLogWithPidAndTheGivenFacility) {
  // The fixture's log_ was given LOG_LOCAL3, so LOG_LOCAL5 can only come from this Log.
  Log log("ident", LOG_LOCAL5);
  EXPECT_EQ(SyslogCapture::OpenlogOption(), LOG_PID);
  EXPECT_EQ(SyslogCapture::OpenlogFacility(), LOG_LOCAL5);
}

TEST_F(LogTest, LongIdentityIsCutTo49Characters) {
  const std::string ident(60, 'i');
  auto* log = new Log(ident, LOG_LOCAL0);
  // The caller's string is gone; the record must still show the stored identity.
  std::ostream os(log);
  os << "hello" << std::endl;
  const auto records = SyslogCapture::Records();
  // Fatal, because the next check indexes records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ident, std::string(49, 'i'));
  delete log;
}

TEST_F(LogTest, ShortIdentityIsKeptWhole) {
  // The temporary string dies at the end of this statement, but the identity is read when the
  // record is sent, so the Log has to hold its own copy.
  Log log(std::string("quorrin.hid"), LOG_LOCAL0);
  std::ostream os(&log);
  os << "x" << std::endl;
  ASSERT_EQ(SyslogCapture::Records().size(), 1u);
  EXPECT_EQ(SyslogCapture::Records()[0].ident, "quorrin.hid");
}

TEST_F(LogTest, InitInstallsALogIntoClog) {
  // std::clog is global to the process, so its buffer is saved here and put back before the
  // installed one is deleted.
  std::streambuf* previous = std::clog.rdbuf();
  Log::Init("quorrin.hid");
  std::streambuf* installed = std::clog.rdbuf();
  std::clog << kLogInfo << "started " << 3 << std::endl;
  std::clog.rdbuf(previous);

  EXPECT_NE(dynamic_cast<Log*>(installed), nullptr);
  // A copy whose strings do not depend on the Log, so the checks can follow the delete.
  const auto records = SyslogCapture::Records();
  delete installed;  // the daemon keeps it for good; a test gives it back
  EXPECT_EQ(SyslogCapture::OpenlogFacility(), LOG_LOCAL0);
  ASSERT_EQ(records.size(), 1u);
  // This comparison leaves out the identity, hence the separate check after it.
  EXPECT_EQ(records[0], R(6, "started 3\n"));
  EXPECT_EQ(records[0].ident, "quorrin.hid");
}

// On a stream without a Log buffer, a priority must print nothing: "ab\n" holds no 3 or 7, and the
// stream stays good.
TEST(LogManipulator, LeavesOtherStreamsUntouched) {
  std::ostringstream os;
  std::streambuf* buffer = os.rdbuf();
  os << "a" << kLogErr << "b" << kLogDebug << std::endl;
  EXPECT_EQ(os.str(), "ab\n");
  EXPECT_EQ(os.rdbuf(), buffer);
  EXPECT_TRUE(os.good());
}

TEST(LogPrintf, FormatsAndLeavesTheFormatUnchanged) {
  std::string format = "%d-%s-%%";
  EXPECT_EQ(logPrintf(format, 42, "ok"), "42-ok-%");
  EXPECT_EQ(format, "%d-%s-%%");
}

// Pins the limit from both sides: 300 characters are cut to 254, while exactly 254 pass whole.
TEST(LogPrintf, CutsOutputTo254Characters) {
  std::string format = "%s";
  const std::string long_text(300, 'z');
  EXPECT_EQ(logPrintf(format, long_text.c_str()), std::string(254, 'z'));
  std::string exact = std::string(254, 'q');
  EXPECT_EQ(logPrintf(exact), exact);
}

// Several threads log through one std::clog at once: every record must be one whole
// line of one thread, at that thread's priority, and each thread's lines in order.
TEST_F(LogTest, ConcurrentWritersKeepTheirLinesApart) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // The buffer is swapped before the threads start and put back after they are joined, so no
  // writer sees it change.
  std::streambuf* previous = std::clog.rdbuf(&log_);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Eight threads take the priorities 0 to 7, one each, so a record sent at another thread's
      // priority is noticed.
      const LogPriority priority = static_cast<LogPriority>(t % 8);
      // Length and letter both identify the thread: thread 3 writes 23 times 'd'.
      const std::string payload(20 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        std::clog << priority << "T" << t << " L" << i << " " << payload << std::endl;
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  std::clog.rdbuf(previous);

  const auto records = SyslogCapture::Records();
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next_line(kThreads, 0);
  for (const SyslogRecord& record : records) {
    int t = -1;
    int i = -1;
    // The longest payload has 27 characters; %63s leaves room for the terminator.
    char payload[64] = {};
    ASSERT_EQ(sscanf(record.text.c_str(), "T%d L%d %63s", &t, &i, payload), 3) << record.text;
    // The number is used as an index into next_line, so the range checks are fatal.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // sscanf ignores trailing text and differences in blanks, so the whole line is rebuilt and
    // compared.
    const std::string expected = "T" + std::to_string(t) + " L" + std::to_string(i) + " " +
                                 std::string(20 + t, static_cast<char>('a' + t)) + "\n";
    EXPECT_EQ(record.text, expected);
    EXPECT_EQ(record.priority, t % 8) << record.text;
    // Together with the total of 2400 records, this shows that no line is missing or repeated.
    EXPECT_EQ(i, next_line[t]) << "lines of thread " << t << " out of order";
    next_line[t] = i + 1;
  }
}

TEST_F(LogTest, PendingTextOfOneThreadStaysOutOfAnotherThreadsLine) {
  // Nothing is flushed yet. The other thread's std::endl must send only its own text at 6, while
  // this text and its priority 3 wait for this thread's flush. The join fixes the order of the two
  // records.
  out_ << kLogErr << "first half, ";
  std::thread other([this] { out_ << kLogInfo << "other" << std::endl; });
  other.join();
  out_ << "second half" << std::endl;
  EXPECT_EQ(SyslogCapture::Records(),
            (std::vector<SyslogRecord>{R(6, "other\n"), R(3, "first half, second half\n")}));
}

}  // namespace
