// Tests of std::clog on standard error: the standard buffer and the StderrLog buffer.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "stderr_capture.h"
#include "syslog_capture.h"

namespace {

// The statements of a typical run, priorities included.
void WriteSampleStatements() {
  std::clog << kLogInfo << "Quorrin HID Server " << 4 << "." << 0 << std::endl;
  std::clog << kLogDebug << "SHORT PRESS : "
            << "BTN_OK" << std::endl;
  std::clog << std::endl;
  // The priority arrives in the middle of the line. With prefixes on, the line has already started
  // at 7 and keeps that.
  std::clog << "100% %s %n" << kLogWarning << " mid" << std::endl;
  // A priority and a flush without text must write nothing, yet the priority must still hold for
  // the "gpio" line.
  std::clog << kLogErr;
  std::clog.flush();
  std::clog << "gpio " << static_cast<int>(uint8_t{7}) << std::endl;
}

// Serves both the standard buffer and a StderrLog without prefixes: priorities leave no trace, and
// percent sequences stay literal.
constexpr const char* kSampleOutput =
    "Quorrin HID Server 4.0\n"
    "SHORT PRESS : BTN_OK\n"
    "\n"
    "100% %s %n mid\n"
    "gpio 7\n";

// A null buffer leaves std::clog as it is; otherwise the given one is installed for the sample
// only.
std::string CaptureWithBuffer(std::streambuf* buffer) {
  std::streambuf* previous = buffer ? std::clog.rdbuf(buffer) : nullptr;
  StderrCapture capture;
  WriteSampleStatements();
  // Finish() is called here, not left to the destructor, because the text is complete only once
  // the reader has been joined.
  const std::string text = capture.Finish();
  if (buffer) {
    // The buffer may be a local of the calling test, so std::clog must not keep pointing to it.
    std::clog.rdbuf(previous);
  }
  return text;
}

TEST(StandardClog, WritesEachStatementAsItStandsAndIgnoresPriorities) {
  std::streambuf* standard = std::clog.rdbuf();
  SyslogCapture::Clear();
  EXPECT_EQ(CaptureWithBuffer(nullptr), kSampleOutput);
  // Inserting priorities must neither replace the buffer nor, as the next line checks, put the
  // stream into a failed state.
  EXPECT_EQ(std::clog.rdbuf(), standard);
  EXPECT_TRUE(std::clog.good());
  EXPECT_TRUE(SyslogCapture::Records().empty());
}

TEST(StderrLog, WritesTheSameBytesAsTheStandardBuffer) {
  StderrLog buffer;
  SyslogCapture::Clear();
  EXPECT_EQ(CaptureWithBuffer(&buffer), kSampleOutput);
  EXPECT_TRUE(SyslogCapture::Records().empty());
}

TEST(StderrLog, WithPriorityPrefixesEachLineStartsWithItsPriority) {
  StderrLog buffer(true);
  SyslogCapture::Clear();
  // Here a priority outlasts its line, unlike in Log, where one record uses it up. The blank line
  // and the "100%" line both take 7 from "SHORT PRESS", and kLogWarning never shows because
  // kLogErr replaces it before the next line starts.
  EXPECT_EQ(CaptureWithBuffer(&buffer),
            "<6>Quorrin HID Server 4.0\n"
            "<7>SHORT PRESS : BTN_OK\n"
            "<7>\n"  // no priority given: the one set last
            "<7>100% %s %n mid\n"
            "<3>gpio 7\n");
  EXPECT_TRUE(SyslogCapture::Records().empty());
}

struct PrefixCase {
  const char* name;
  std::function<void(std::ostream&)> write;
  const char* expected;
};

void PrintTo(const PrefixCase& c, std::ostream* os) {
  *os << c.name;
}

class StderrLogPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(StderrLogPrefixTest, WritesTheExpectedBytes) {
  StderrLog buffer(true);
  std::ostream out(&buffer);
  // Started after the buffer and the stream are set up; only what the case writes to descriptor 2
  // is compared.
  StderrCapture capture;
  GetParam().write(out);
  EXPECT_EQ(capture.Finish(), GetParam().expected);
}

// The prefix is fixed where a line starts, and later priorities count from the next line on. The
// last case sets no priority and expects 7, although earlier cases set others on the same thread
// through other buffers.
INSTANTIATE_TEST_SUITE_P(
    Cases, StderrLogPrefixTest,
    ::testing::Values(PrefixCase{"LineInSeveralStatements",
                                 [](std::ostream& out) {
                                   // Only this statement starts a line, so "<6>" stands once; the
                                   // later priorities 7 and 3 add nothing to it.
                                   out << kLogInfo << "Connecting";
                                   out << kLogDebug << ".";
                                   out << kLogErr << "." << std::endl;
                                 },
                                 "<6>Connecting..\n"},
                      PrefixCase{"StatementEndingAnotherLineThenWritingItsOwn",
                                 [](std::ostream& out) {
                                   out << kLogInfo << "Connecting";
                                   // The first std::endl ends the line begun at 6. The two lines
                                   // that follow both start at 2, since the priority set once
                                   // stays in force.
                                   out << kLogCrit << std::endl
                                       << "Fatal error: gone" << std::endl
                                       << "Quitting now... " << std::endl;
                                 },
                                 "<6>Connecting\n<2>Fatal error: gone\n<2>Quitting now... \n"},
                      PrefixCase{"FlushInTheMiddleOfALine",
                                 [](std::ostream& out) {
                                   // The flush ends no line: ", rest" continues it without a
                                   // prefix, and the 3 set there first shows on " next".
                                   out << kLogWarning << "half" << std::flush;
                                   out << kLogErr << ", rest" << std::endl;
                                   out << " next" << std::endl;
                                 },
                                 "<4>half, rest\n<3> next\n"},
                      PrefixCase{"SeveralLinesInOneInsertion",
                                 [](std::ostream& out) {
                                   // Two newlines in the text and one from std::endl make three
                                   // line starts, the last of them an empty line that still gets
                                   // its prefix.
                                   out << kLogNotice << "a\nb\n" << std::endl;
                                 },
                                 "<5>a\n<5>b\n<5>\n"},
                      PrefixCase{"PriorityWithoutText",
                                 [](std::ostream& out) {
                                   // No line starts before the flush, so 0 is never written and
                                   // the later 1 replaces it.
                                   out << kLogEmerg;
                                   out.flush();
                                   out << kLogAlert << "alert" << std::endl;
                                 },
                                 "<1>alert\n"},
                      PrefixCase{"FirstLineOfAThreadWithoutPriority",
                                 [](std::ostream& out) { out << "untold" << std::endl; },
                                 "<7>untold\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each thread's line carries the priority that thread set, wherever the other threads are.
TEST(StderrLog, PrefixesEachThreadsLinesWithItsOwnPriority) {
  StderrLog buffer(true);
  std::ostream out(&buffer);
  StderrCapture capture;
  // The unfinished line keeps its text and priority 3 for this thread. The other thread has set
  // nothing, so its first line gets 7, not 3.
  out << kLogErr << "first half, ";
  std::thread other([&out] {
    out << "untold" << std::endl;
    out << kLogInfo << "other" << std::endl;
  });
  // Joining before the second half is written makes the order of the output certain.
  other.join();
  out << "second half" << std::endl;
  EXPECT_EQ(capture.Finish(), "<7>untold\n<6>other\n<3>first half, second half\n");
}

// One thread writing through two buffers: each keeps its own place in its own lines.
TEST(StderrLog, KeepsTheLineStateOfEachBufferApart) {
  StderrLog first(true);
  StderrLog second(true);
  std::ostream one(&first);
  std::ostream two(&second);
  StderrCapture capture;
  // Neither the pending "one" nor its priority 3 may reach the second buffer, where the same
  // thread starts at 7.
  one << kLogErr << "one";
  two << "two" << std::endl;
  one << " more" << std::endl;
  EXPECT_EQ(capture.Finish(), "<7>two\n<3>one more\n");
}

TEST(StderrLog, InstallMakesItTheBufferOfClog) {
  // Saved because Install() replaces the buffer of the global std::clog, which later tests use
  // too.
  std::streambuf* previous = std::clog.rdbuf();
  StderrCapture capture;
  StderrLog::Install();
  std::streambuf* installed = std::clog.rdbuf();
  std::clog << kLogInfo << "installed" << std::endl;
  // Put back before the delete, so std::clog never points to a destroyed buffer.
  std::clog.rdbuf(previous);
  // No "<6>" in front: Install() without arguments gives a buffer that writes no prefixes.
  EXPECT_EQ(capture.Finish(), "installed\n");
  EXPECT_NE(dynamic_cast<StderrLog*>(installed), nullptr);
  delete installed;  // the daemon keeps it for good; a test gives it back
}

TEST(StderrLog, KeepsAThreadsPendingTextOutOfOtherLines) {
  StderrLog buffer;
  std::ostream out(&buffer);
  StderrCapture capture;
  // Stays pending without std::endl, so the other thread's whole line comes out first.
  out << "first half, ";
  std::thread other([&out] { out << "other" << std::endl; });
  other.join();
  out << "second half" << std::endl;
  EXPECT_EQ(capture.Finish(), "other\nfirst half, second half\n");
}

// Several threads log through one std::clog at once: each line arrives whole, unmixed,
// and each thread's lines in order.
TEST(StderrLog, ConcurrentWritersKeepTheirLinesApart) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  StderrLog buffer;
  std::streambuf* previous = std::clog.rdbuf(&buffer);
  // The capture's own thread drains the pipe during the run. The lines add up to roughly 77,000
  // bytes, and a full pipe would block the writers if nobody read it.
  StderrCapture capture;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Thread 0 writes 20 times 'a' and thread 7 writes 27 times 'h', so a piece of another
      // thread's line would show.
      const std::string payload(20 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        std::clog << kLogNotice << "T" << t << " L" << i << " " << payload << std::endl;
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  // Called after the joins; anything written later would go to the restored descriptor 2 and be
  // missed.
  const std::string text = capture.Finish();
  std::clog.rdbuf(previous);

  std::istringstream lines(text);
  std::string line;
  std::vector<int> next_line(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    int t = -1;
    int i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "T%d L%d", &t, &i), 2) << line;
    // Checked before t is used as an index.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(line, "T" + std::to_string(t) + " L" + std::to_string(i) + " " +
                        std::string(20 + t, static_cast<char>('a' + t)));
    EXPECT_EQ(i, next_line[t]) << "lines of thread " << t << " out of order";
    next_line[t] = i + 1;
  }
  // With the order check above, 2400 lines mean that none was lost or doubled.
  EXPECT_EQ(count, kThreads * kLines);
  // std::getline also accepts a last line without its newline, so the ending is checked
  // separately.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
