// The consumer label: the first line of the process's command name file, read anew each time.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gpio/gpio_consumer.h"

namespace {

// Keeps the given content in a uniquely named file for as long as the object lives. Copying is
// deleted because the copy's destructor would remove a path that the first object still uses.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // mkstemp replaces the six X's in place, so the name has to be a writable array and path_ can
    // be taken from it only after the call.
    char name[] = "/tmp/qn-gpio-consumer-XXXXXX";
    const int fd = mkstemp(name);
    // EXPECT rather than ASSERT, since the fatal form contains a return statement that a
    // constructor does not accept.
    EXPECT_GE(fd, 0);
    path_ = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      close(fd);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct FirstLineCase {
  const char* content;
  const char* firstLine;
};

class FirstLineTest : public ::testing::TestWithParam<FirstLineCase> {};

TEST_P(FirstLineTest, DropsTheNewlineAndWhatFollows) {
  TempFile file(GetParam().content);
  EXPECT_EQ(ReadFirstLine(file.path()), GetParam().firstLine);
}

// A file that starts with a newline has an empty first line, so "\nsecond\n" gives the same result
// as a file with no content.
INSTANTIATE_TEST_SUITE_P(Contents, FirstLineTest,
                         ::testing::Values(FirstLineCase{"qn-hid-server\n", "qn-hid-server"},
                                           FirstLineCase{"no-newline", "no-newline"},
                                           FirstLineCase{"one\ntwo\n", "one"},
                                           FirstLineCase{"\nsecond\n", ""}, FirstLineCase{"", ""}));

TEST(ConsumerLabel, UnreadableFileGivesAnEmptyName) {
  EXPECT_EQ(ReadFirstLine("/nonexistent/qn-gpio/comm"), "");
  EXPECT_EQ(ReadFirstLine("/tmp"), "");  // a directory opens but cannot be read
}

TEST(ConsumerLabel, IsTheProcessCommandNameReadAnewAtEveryCall) {
  // The kernel writes at most 16 bytes here, terminator included, so the zeroed array of 17 is
  // terminated in every case.
  char original[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, original), 0);

  // Linux cuts such names to 15 characters; both test names have 12 and come back whole.
  ASSERT_EQ(prctl(PR_SET_NAME, "qn-label-one"), 0);
  EXPECT_EQ(GpioConsumerLabel(), "qn-label-one");
  ASSERT_EQ(prctl(PR_SET_NAME, "qn-label-two"), 0);
  EXPECT_EQ(GpioConsumerLabel(), "qn-label-two");

  // Puts the name back for the tests that follow in this process.
  ASSERT_EQ(prctl(PR_SET_NAME, original), 0);
  EXPECT_EQ(GpioConsumerLabel(), original);
}

}  // namespace
