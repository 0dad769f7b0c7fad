// The GPIO chip model under libgpiod's C++ API and raw v1 ioctls, with the shim linked in.
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <gpiod.hpp>
#include <string>

#include <gtest/gtest.h>

#include "core/device.h"
#include "gpio/gpio_input.h"
#include "hwsim_client.h"

namespace qnhwsim {
namespace {

using namespace std::chrono_literals;

// Tests a simulated GPIO chip from inside the test process, through libgpiod's C++ objects and
// through raw v1 ioctls. A typical test drives a line's outside level with DriveGpioInput,
// requests the line, then compares what the API reports with what Field reads back over the text
// command channel. Chip state outlives a request (a released line keeps its direction), so the
// tests use different line numbers from one another and set the starting level before requesting
// events. kEventWait bounds waits for events that must come; the 1 ms waits check that nothing is
// queued.
constexpr auto kEventWait = std::chrono::seconds(30);

// The reply's status is not checked here: a key that is absent, as in an error reply, gives an
// empty string and so fails the caller's comparison.
std::string Field(const std::string& command, const std::string& key) {
  return Client::Fields(RunCommand(command))[key];
}

// Reads the clock that the event stamps are compared with. The seconds are widened to 64 bits
// before the multiplication, so a 32-bit time_t cannot overflow.
uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

TEST(GpioLibgpiodTest, ActiveLowEventsReportTheLogicalEdgeWithMonotonicTimes) {
  // The starting level is set before the request, so this change cannot show up as an event; the 1
  // ms wait below checks that the queue starts empty.
  DriveGpioInput(7, false);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line line = chip.get_line(7);
  line.request(
      {"edges", gpiod::line_request::EVENT_BOTH_EDGES, gpiod::line_request::FLAG_ACTIVE_LOW});
  EXPECT_EQ(line.active_state(), gpiod::line::ACTIVE_LOW);
  EXPECT_FALSE(line.event_wait(1ms));

  // Taken before the first edge, so the checks can bracket both stamps: before <= first <= second
  // <= now. A stamp from the realtime clock would break the upper bound.
  uint64_t before = MonotonicNs();
  DriveGpioInput(7, true);   // physical rise
  DriveGpioInput(7, false);  // physical fall
  ASSERT_TRUE(line.event_wait(kEventWait));
  gpiod::line_event first = line.event_read();
  ASSERT_TRUE(line.event_wait(kEventWait));
  gpiod::line_event second = line.event_read();
  EXPECT_EQ(first.event_type, gpiod::line_event::FALLING_EDGE);
  EXPECT_EQ(second.event_type, gpiod::line_event::RISING_EDGE);
  EXPECT_EQ(first.source.offset(), 7u);
  EXPECT_GE(static_cast<uint64_t>(first.timestamp.count()), before);
  EXPECT_LE(first.timestamp, second.timestamp);
  EXPECT_LE(static_cast<uint64_t>(second.timestamp.count()), MonotonicNs());
  EXPECT_EQ(line.get_value(), 1);  // physical low reads as logical 1
  EXPECT_FALSE(line.event_wait(1ms));
}

// The line goes up, down and up again while requested: three physical edges, of which the two
// rises must be queued and the fall left out.
TEST(GpioLibgpiodTest, SingleEdgeRequestsSeeOnlyTheirEdge) {
  DriveGpioInput(19, false);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line line = chip.get_line(19);
  line.request({"rising", gpiod::line_request::EVENT_RISING_EDGE, 0});
  DriveGpioInput(19, true);
  DriveGpioInput(19, false);
  DriveGpioInput(19, true);
  // One call takes both queued events. No wait comes first, as the edges are already queued when
  // DriveGpioInput returns.
  auto events = line.event_read_multiple();
  ASSERT_EQ(events.size(), 2u);
  for (const gpiod::line_event& e : events)
    EXPECT_EQ(e.event_type, gpiod::line_event::RISING_EDGE);
}

TEST(GpioLibgpiodTest, BulkWaitReturnsEveryLineWithPendingEvents) {
  // 12 stands before 11 on purpose: the group's order is the caller's, not the numerical one.
  const std::vector<unsigned> offsets{8, 9, 10, 12, 11, 16, 17};
  for (unsigned o : offsets)
    DriveGpioInput(o, false);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line_bulk lines = chip.get_lines(offsets);
  lines.request(
      {"buttons", gpiod::line_request::EVENT_BOTH_EDGES, gpiod::line_request::FLAG_ACTIVE_LOW});
  // 16 is driven before 11, the reverse of their places in the group, so a result sorted by
  // arrival would fail the offset checks below.
  DriveGpioInput(16, true);
  DriveGpioInput(11, true);
  gpiod::line_bulk pending = lines.event_wait(kEventWait);
  // Both have an event by the time the wait returns (they were queued before it).
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].offset(), 11u);  // bulk order: 11 comes before 16 in the group
  EXPECT_EQ(pending[1].offset(), 16u);
  EXPECT_EQ(pending[0].event_read().event_type, gpiod::line_event::FALLING_EDGE);
}

// Writing 0 pulls the line low whatever the outside level is; writing 1 lets go, and the line then
// shows the level last given to DriveGpioInput.
TEST(GpioLibgpiodTest, OpenDrainOutputOnlyPullsLow) {
  DriveGpioInput(26, false);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line line = chip.get_line(26);
  line.request(
      {"drain", gpiod::line_request::DIRECTION_OUTPUT, gpiod::line_request::FLAG_OPEN_DRAIN}, 0);
  EXPECT_TRUE(line.is_open_drain());
  EXPECT_EQ(Field("gpio-get 26", "level"), "0");
  line.set_value(1);  // released: the circuit decides
  EXPECT_EQ(line.get_value(), 0);
  DriveGpioInput(26, true);  // pulled up
  EXPECT_EQ(line.get_value(), 1);
  EXPECT_EQ(Field("gpio-get 26", "level"), "1");
  // The outside level is still high from the step above, so reading 0 now shows that the pull-down
  // wins over it.
  line.set_value(0);
  EXPECT_EQ(Field("gpio-get 26", "level"), "0");
  EXPECT_EQ(Field("gpio-get 26", "flags"), "open-drain");
}

// The mirror of open drain: 1 drives the line high against an outside low, and 0 lets go, so the
// reading follows the outside level, first 0 and then 1.
TEST(GpioLibgpiodTest, OpenSourceOutputOnlyDrivesHigh) {
  DriveGpioInput(27, false);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line line = chip.get_line(27);
  line.request(
      {"source", gpiod::line_request::DIRECTION_OUTPUT, gpiod::line_request::FLAG_OPEN_SOURCE}, 1);
  EXPECT_EQ(line.get_value(), 1);
  line.set_value(0);
  EXPECT_EQ(line.get_value(), 0);
  DriveGpioInput(27, true);
  EXPECT_EQ(line.get_value(), 1);
}

TEST(GpioLibgpiodTest, RequestsAreReleasedOnCloseAndHandlesAreIndependent) {
  gpiod::chip first("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  {
    // The inner block ends the life of this chip and of the line requested through it, which
    // closes the request. The object `seen` belongs to `first` and holds no request of its own.
    gpiod::chip second("gpiochip0", gpiod::chip::OPEN_BY_NAME);
    gpiod::line held = second.get_line(5);
    held.request({"second", gpiod::line_request::DIRECTION_OUTPUT, 0}, 1);
    gpiod::line seen = first.get_line(5);
    EXPECT_TRUE(seen.is_used());
    EXPECT_EQ(seen.consumer(), "second");
    EXPECT_THROW(seen.request({"first", gpiod::line_request::DIRECTION_INPUT, 0}),
                 std::system_error);
  }
  gpiod::line line = first.get_line(5);
  // libgpiod keeps a copy of the line's info, so it is read again here to get the state after the
  // release.
  line.update();
  EXPECT_FALSE(line.is_used());
  EXPECT_EQ(line.direction(), gpiod::line::DIRECTION_OUTPUT);  // the kernel keeps it
  line.request({"first", gpiod::line_request::DIRECTION_INPUT, 0});
  EXPECT_TRUE(line.is_requested());
  EXPECT_EQ(Field("gpio-get 5", "consumer"), "first");
}

// Raw v1 requests on a chip descriptor, for what libgpiod never sends.
class GpioUapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chip_ = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    // A fatal failure in SetUp skips the test body, so the tests can use chip_ without checking
    // it.
    ASSERT_GE(chip_, 0) << strerror(errno);
  }
  void TearDown() override { close(chip_); }

  // Returns the new line descriptor, which the caller must close, or the negated errno, so one int
  // tells success from the exact error. The offsets must fit the request's fixed array of
  // GPIOHANDLES_MAX entries.
  int HandleRequest(uint32_t flags, std::vector<uint32_t> offsets, const char* label = "raw") {
    gpiohandle_request req{};
    for (size_t i = 0; i < offsets.size(); ++i)
      req.lineoffsets[i] = offsets[i];
    req.lines = static_cast<uint32_t>(offsets.size());
    req.flags = flags;
    // The request was zeroed and the copy stops one byte short of the field, so a label that is
    // too long is cut and still ends in a zero byte.
    strncpy(req.consumer_label, label, sizeof req.consumer_label - 1);
    if (ioctl(chip_, GPIO_GET_LINEHANDLE_IOCTL, &req) != 0)
      return -errno;
    return req.fd;
  }

  // Same return convention as HandleRequest. The consumer label stays empty, and handleFlags may
  // be 0, since an event request implies input.
  int EventRequest(uint32_t handleFlags, uint32_t eventFlags, uint32_t offset) {
    gpioevent_request req{};
    req.lineoffset = offset;
    req.handleflags = handleFlags;
    req.eventflags = eventFlags;
    if (ioctl(chip_, GPIO_GET_LINEEVENT_IOCTL, &req) != 0)
      return -errno;
    return req.fd;
  }

  // Stays -1 until SetUp opens the chip; TearDown also runs after a failed SetUp.
  int chip_ = -1;
};

TEST_F(GpioUapiTest, InvalidHandleRequestsAreRefused) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<uint32_t> offsets;
    int error;
  };
  const Case cases[] = {
      {"input and output", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT, {30}, EINVAL},
      {"open drain on input",
       GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN,
       {30},
       EINVAL},
      {"open source, no direction", GPIOHANDLE_REQUEST_OPEN_SOURCE, {30}, EINVAL},
      {"drain and source",
       GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE,
       {30},
       EINVAL},
      {"bias without direction", GPIOHANDLE_REQUEST_BIAS_PULL_UP, {30}, EINVAL},
      {"two biases",
       GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_BIAS_PULL_UP |
           GPIOHANDLE_REQUEST_BIAS_PULL_DOWN,
       {30},
       EINVAL},
      {"unknown flag", GPIOHANDLE_REQUEST_INPUT | (1u << 12), {30}, EINVAL},
      {"no lines", GPIOHANDLE_REQUEST_INPUT, {}, EINVAL},
      {"offset past the chip", GPIOHANDLE_REQUEST_INPUT, {30, 54}, EINVAL},
      {"same line twice", GPIOHANDLE_REQUEST_INPUT, {30, 30}, EBUSY},
  };
  // The rows {30, 54} and {30, 30} start with a good line, so the check after the loop also shows
  // that a claim made before the error was undone.
  for (const Case& c : cases) {
    EXPECT_EQ(HandleRequest(c.flags, c.offsets), -c.error) << c.what;
  }
  // A refused request leaves nothing behind.
  EXPECT_EQ(Field("gpio-get 30", "used"), "0");
}

TEST_F(GpioUapiTest, InvalidEventRequestsAreRefused) {
  struct Case {
    const char* what;
    uint32_t handleFlags;
    uint32_t eventFlags;
    uint32_t offset;
  };
  // There is no error column because these rows share EINVAL. Bits 0 and 1 are the rising and
  // falling flags, so 1u << 2 is the first unknown one.
  const Case cases[] = {
      {"output", GPIOHANDLE_REQUEST_OUTPUT, GPIOEVENT_REQUEST_BOTH_EDGES, 31},
      {"open drain", GPIOHANDLE_REQUEST_OPEN_DRAIN, GPIOEVENT_REQUEST_BOTH_EDGES, 31},
      {"unknown event flag", 0, 1u << 2, 31},
      {"two biases", GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_DISABLE,
       GPIOEVENT_REQUEST_RISING_EDGE, 31},
      {"offset past the chip", 0, GPIOEVENT_REQUEST_BOTH_EDGES, 54},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventRequest(c.handleFlags, c.eventFlags, c.offset), -EINVAL) << c.what;
  }
}

TEST_F(GpioUapiTest, ValuesCannotBeSetOnInputs) {
  int fd = HandleRequest(GPIOHANDLE_REQUEST_INPUT, {32});
  ASSERT_GE(fd, 0);
  gpiohandle_data data{};
  // This 1 is used twice: it is refused while the line is an input, and written once the line is
  // an output.
  data.values[0] = 1;
  EXPECT_EQ(ioctl(fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data), -1);
  EXPECT_EQ(errno, EPERM);
  // Reconfigured as an output, the same handle may write.
  gpiohandle_config config{};
  config.flags = GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW;
  config.default_values[0] = 0;
  ASSERT_EQ(ioctl(fd, GPIOHANDLE_SET_CONFIG_IOCTL, &config), 0);
  EXPECT_EQ(Field("gpio-get 32", "level"), "1");  // logical 0, active low
  // Logical 1 on the active-low line gives physical 0, the opposite of the default value set
  // through the config.
  ASSERT_EQ(ioctl(fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data), 0);
  EXPECT_EQ(Field("gpio-get 32", "level"), "0");
  config.flags = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN;
  EXPECT_EQ(ioctl(fd, GPIOHANDLE_SET_CONFIG_IOCTL, &config), -1);
  EXPECT_EQ(errno, EINVAL);
  close(fd);
  EXPECT_EQ(Field("gpio-get 32", "used"), "0");
}

// A requested line without a label must still look used, hence the placeholder and the kernel
// flag; both go away on close. The second query reuses info, whose line_offset still says 33.
TEST_F(GpioUapiTest, EmptyConsumerShowsAsQuestionMark) {
  int fd = HandleRequest(GPIOHANDLE_REQUEST_INPUT, {33}, "");
  ASSERT_GE(fd, 0);
  gpioline_info info{};
  info.line_offset = 33;
  ASSERT_EQ(ioctl(chip_, GPIO_GET_LINEINFO_IOCTL, &info), 0);
  EXPECT_STREQ(info.consumer, "?");
  EXPECT_EQ(info.flags & GPIOLINE_FLAG_KERNEL, GPIOLINE_FLAG_KERNEL);
  close(fd);
  ASSERT_EQ(ioctl(chip_, GPIO_GET_LINEINFO_IOCTL, &info), 0);
  EXPECT_STREQ(info.consumer, "");
  EXPECT_EQ(info.flags & GPIOLINE_FLAG_KERNEL, 0u);
}

TEST_F(GpioUapiTest, ConsumerWithLineBreaksStaysOneReplyWord) {
  // The label is the program's; a reply must stay one line of blank-separated words.
  int fd = HandleRequest(GPIOHANDLE_REQUEST_INPUT, {35}, "a b\nok x=1\r\x01");
  ASSERT_GE(fd, 0);
  // The whole reply is needed here, since Field would hide a stray line break outside the value.
  // The blank, the line feed, the carriage return and the control byte each become one underscore,
  // while the equals sign inside the label stays.
  const std::string reply = RunCommand("gpio-get 35");
  EXPECT_EQ(reply.find_first_of("\n\r\x01"), std::string::npos) << reply;
  EXPECT_EQ(Client::Fields(reply)["consumer"], "a_b_ok_x=1__");
  close(fd);
}

TEST_F(GpioUapiTest, EventReadsHandOutWholeRecordsOnly) {
  DriveGpioInput(34, false);
  int fd = EventRequest(0, GPIOEVENT_REQUEST_BOTH_EDGES, 34);
  ASSERT_GE(fd, 0);
  DriveGpioInput(34, true);
  DriveGpioInput(34, false);
  // A record takes 16 bytes, so 8 bytes of room is refused. The refused read must not consume an
  // event: the next read still gets the rise.
  char small[8];
  EXPECT_EQ(read(fd, small, sizeof small), -1);
  EXPECT_EQ(errno, EINVAL);
  gpioevent_data events[2];
  // 24 bytes of room hold one record, not one and a half.
  EXPECT_EQ(read(fd, events, sizeof(gpioevent_data) + 8), static_cast<ssize_t>(sizeof events[0]));
  EXPECT_EQ(events[0].id, static_cast<uint32_t>(GPIOEVENT_EVENT_RISING_EDGE));
  // There is room for two records but one is left, so the read returns 16 bytes instead of waiting
  // to fill the buffer.
  EXPECT_EQ(read(fd, events, sizeof events), static_cast<ssize_t>(sizeof events[0]));
  EXPECT_EQ(events[0].id, static_cast<uint32_t>(GPIOEVENT_EVENT_FALLING_EDGE));
  gpiohandle_data data{};
  // An event descriptor also answers value queries, and gives the present level: low after the
  // fall.
  ASSERT_EQ(ioctl(fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data), 0);
  EXPECT_EQ(data.values[0], 0);
  close(fd);
}

// Checks the chip's size and the first offset past it, 54. FIONREAD is no GPIO request, so it must
// give ENOTTY, not EINVAL.
TEST_F(GpioUapiTest, ChipInfoAndUnknownIoctls) {
  gpiochip_info info{};
  ASSERT_EQ(ioctl(chip_, GPIO_GET_CHIPINFO_IOCTL, &info), 0);
  EXPECT_STREQ(info.name, "gpiochip0");
  EXPECT_EQ(info.lines, 54u);
  gpioline_info line{};
  line.line_offset = 54;
  EXPECT_EQ(ioctl(chip_, GPIO_GET_LINEINFO_IOCTL, &line), -1);
  EXPECT_EQ(errno, EINVAL);
  int value = 0;
  EXPECT_EQ(ioctl(chip_, FIONREAD, &value), -1);
  EXPECT_EQ(errno, ENOTTY);
}

}  // namespace
}  // namespace qnhwsim

namespace qnhwsim {
namespace {

// As the kernel's pinctrl driver: each request sets the line's function in the GPIO block, and
// an output request or a value set drives the output latch.
TEST(GpioPinctrlTest, RequestsWriteTheFunctionSelectAndOutputsTheirLevel) {
  // In the function-select field 0 means input and 1 means output. Reading it through dma-level
  // checks the register side, apart from what the line requests report.
  const auto fsel = [](unsigned line) {
    return Field("dma-level " + std::to_string(line), "fsel");
  };
  const auto level = [](unsigned line) {
    return Field("dma-level " + std::to_string(line), "level");
  };
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line line = chip.get_line(23);
  gpiod::line neighbour = chip.get_line(24);  // same function-select word
  neighbour.request({"n", gpiod::line_request::DIRECTION_OUTPUT, 0}, 1);
  EXPECT_EQ(fsel(24), "1");
  EXPECT_EQ(level(24), "1");

  line.request({"t", gpiod::line_request::DIRECTION_OUTPUT, 0}, 0);
  EXPECT_EQ(fsel(23), "1");
  EXPECT_EQ(level(23), "0");
  line.set_value(1);
  EXPECT_EQ(level(23), "1");
  line.release();
  EXPECT_EQ(fsel(23), "1") << "a release leaves the function alone";

  line.request({"t", gpiod::line_request::DIRECTION_INPUT, 0});
  EXPECT_EQ(fsel(23), "0");
  line.release();
  line.request({"t", gpiod::line_request::DIRECTION_OUTPUT, gpiod::line_request::FLAG_ACTIVE_LOW},
               1);
  EXPECT_EQ(fsel(23), "1");
  EXPECT_EQ(level(23), "0") << "logical 1 of an active-low line is low";
  line.release();
  // An event request makes the line an input, so the function goes from 1 back to 0.
  line.request({"t", gpiod::line_request::EVENT_BOTH_EDGES, 0});
  EXPECT_EQ(fsel(23), "0");
  EXPECT_EQ(fsel(24), "1");
  EXPECT_EQ(level(24), "1");
}

}  // namespace
}  // namespace qnhwsim
