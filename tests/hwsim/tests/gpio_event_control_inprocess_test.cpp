// The GPIO chip's control over event delivery: read faults on event descriptors, the time
// stamp of the edge in the gpio-set reply, and bursts of edges from one gpio-set.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <gpiod.hpp>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/device.h"
#include "gpio/gpio_input.h"
#include "hwsim_client.h"

namespace qnhwsim {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventWait = std::chrono::seconds(30);

std::map<std::string, std::string> Reply(const std::string& command) {
  const std::string reply = RunCommand(command);
  EXPECT_EQ(reply.rfind("ok", 0), 0u) << command << ": " << reply;
  return Client::Fields(reply);
}

uint64_t NowNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// The errno of a failed event read, 0 when the read succeeded.
int ReadError(const gpiod::line& line) {
  try {
    line.event_read();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

// A watcher's bulk wait as the daemon's button group makes it: the faulted line is reported
// ready at once and its read fails with EIO, the other lines go on, and edges that came while
// the fault lasted are read in order once it is cleared.
TEST(GpioReadFaultTest, FaultedLineWakesTheWaitFailsItsReadsAndKeepsItsEvents) {
  const std::vector<unsigned> offsets{40, 41};
  for (unsigned o : offsets)
    DriveGpioInput(o, true);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line_bulk lines = chip.get_lines(offsets);
  lines.request(
      {"watch", gpiod::line_request::EVENT_BOTH_EDGES, gpiod::line_request::FLAG_ACTIVE_LOW});
  EXPECT_TRUE(lines.event_wait(1ms).empty());

  DriveGpioInput(41, false);  // queued before the fault: kept
  auto armed = Reply("gpio-fault 41 read-error");
  EXPECT_EQ(armed["line"], "41");
  EXPECT_EQ(armed["fault"], "read-error");
  EXPECT_EQ(armed["requests"], "1");
  DriveGpioInput(41, true);  // queued during the fault: kept

  for (int attempt = 0; attempt < 3; ++attempt) {
    gpiod::line_bulk pending = lines.event_wait(kEventWait);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].offset(), 41u);
    EXPECT_EQ(ReadError(pending[0]), EIO);
  }
  // The other line of the group is unaffected.
  DriveGpioInput(40, false);
  gpiod::line_bulk both = lines.event_wait(kEventWait);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].offset(), 40u);
  EXPECT_EQ(both[0].event_read().event_type, gpiod::line_event::RISING_EDGE);

  auto cleared = Reply("gpio-fault 41 clear");
  EXPECT_EQ(cleared["fault"], "none");
  EXPECT_EQ(cleared["requests"], "1");
  gpiod::line line41 = lines[1];
  ASSERT_TRUE(line41.event_wait(kEventWait));
  EXPECT_EQ(line41.event_read().event_type, gpiod::line_event::RISING_EDGE);
  ASSERT_TRUE(line41.event_wait(kEventWait));
  EXPECT_EQ(line41.event_read().event_type, gpiod::line_event::FALLING_EDGE);
  EXPECT_TRUE(lines.event_wait(1ms).empty());  // nothing left over from the fault
  lines.release();
  EXPECT_EQ(Reply("gpio-get 41")["used"], "0");
}

// A fault set before the program asks for the line (as QN_HWSIM_INIT does) applies to the event
// request it makes later; closing a faulted descriptor releases the line; a held descriptor
// number keeps its close-on-exec flag.
TEST(GpioReadFaultTest, FaultSetBeforeTheRequestAppliesAndCloseReleasesTheLine) {
  DriveGpioInput(42, false);
  EXPECT_EQ(Reply("gpio-fault 42 read-error")["requests"], "0");
  {
    gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
    gpiod::line line = chip.get_line(42);
    line.request({"late", gpiod::line_request::EVENT_BOTH_EDGES, 0});
    const int fd = line.event_get_fd();
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    EXPECT_NE(p.revents & POLLIN, 0);
    EXPECT_EQ(ReadError(line), EIO);
    EXPECT_EQ(Reply("gpio-get 42")["used"], "1");
  }
  EXPECT_EQ(Reply("gpio-get 42")["used"], "0");
  EXPECT_EQ(Reply("gpio-fault 42 clear")["requests"], "0");
}

TEST(GpioReadFaultTest, MalformedFaultCommandsAreRefused) {
  for (const char* command : {"gpio-fault", "gpio-fault 3", "gpio-fault 54 read-error",
                              "gpio-fault x clear", "gpio-fault 3 bogus", "gpio-fault 3 clear x"}) {
    EXPECT_EQ(RunCommand(command).rfind("error usage: gpio-fault", 0), 0u) << command;
  }
}

// gpio-set's reply carries the time stamp of the edge it made, in the clock of the events;
// a set that changes no level has no edge and no time field, and keeps every other field.
TEST(GpioSetTimeTest, ReplyCarriesTheTimeStampOfTheEventItDelivered) {
  struct Row {
    const char* clock;
    clockid_t id;
  };
  for (const Row& row : {Row{"realtime", CLOCK_REALTIME}, Row{"monotonic", CLOCK_MONOTONIC}}) {
    SCOPED_TRACE(row.clock);
    Reply(std::string("gpio-clock ") + row.clock);
    DriveGpioInput(43, false);
    gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
    gpiod::line line = chip.get_line(43);
    line.request({"stamp", gpiod::line_request::EVENT_BOTH_EDGES, 0});

    const uint64_t before = NowNs(row.id);
    auto set = Reply("gpio-set 43 1");
    const uint64_t after = NowNs(row.id);
    ASSERT_EQ(set.count("time"), 1u);
    const uint64_t stamp = std::stoull(set["time"]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    ASSERT_TRUE(line.event_wait(kEventWait));
    const gpiod::line_event event = line.event_read();
    EXPECT_EQ(event.event_type, gpiod::line_event::RISING_EDGE);
    EXPECT_EQ(static_cast<uint64_t>(event.timestamp.count()), stamp);

    auto same = Reply("gpio-set 43 1");
    EXPECT_EQ(same.count("time"), 0u);
    auto get = Reply("gpio-get 43");
    for (const auto& [key, value] : get)
      EXPECT_EQ(same[key], value) << key;
    EXPECT_EQ(set.size(), get.size() + 1);
    EXPECT_FALSE(line.event_wait(1ms));
  }
}

// Several levels in one gpio-set are a burst: every edge queued in order, the reply stamped
// with the last edge and showing the last level; a level that changes nothing makes no edge.
TEST(GpioSetBurstTest, LevelsOfOneCommandAreQueuedAsEdgesInOrder) {
  Reply("gpio-clock monotonic");
  DriveGpioInput(44, false);
  gpiod::chip chip("gpiochip0", gpiod::chip::OPEN_BY_NAME);
  gpiod::line line = chip.get_line(44);
  line.request({"burst", gpiod::line_request::EVENT_BOTH_EDGES, 0});

  auto set = Reply("gpio-set 44 1 0 0 1 0 1");
  EXPECT_EQ(set["level"], "1");
  ASSERT_EQ(set.count("time"), 1u);
  std::vector<int> types;
  uint64_t last = 0;
  while (line.event_wait(types.size() < 5 ? kEventWait : 10ms)) {
    const gpiod::line_event event = line.event_read();
    const auto stamp = static_cast<uint64_t>(event.timestamp.count());
    EXPECT_GE(stamp, last);
    last = stamp;
    types.push_back(event.event_type);
  }
  const int rise = gpiod::line_event::RISING_EDGE;
  const int fall = gpiod::line_event::FALLING_EDGE;
  EXPECT_EQ(types, (std::vector<int>{rise, fall, rise, fall, rise}));
  EXPECT_EQ(std::stoull(set["time"]), last);

  for (const char* command :
       {"gpio-set 44", "gpio-set 44 2", "gpio-set 44 1 x", "gpio-set 44 0 1 -"})
    EXPECT_EQ(RunCommand(command).rfind("error usage: gpio-set", 0), 0u) << command;
  EXPECT_EQ(Reply("gpio-get 44")["external"], "1");
}

}  // namespace
}  // namespace qnhwsim
