// A single pin on the simulated chip: edges on its worker, reads and writes, lines held by
// others, PWM routing, and what destruction leaves behind.
#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gpio/gpio_consumer.h"
#include "gpio/gpio_pin.h"
#include "gpio/gpio_pwm_generator.h"
#include "gpio_sim.h"
#include "preload_env.h"
#include "subprocess.h"

namespace gpiotest {
namespace {

// The hold and release commands below spell this line out as 7, so a change here has to be made in
// those strings too.
constexpr unsigned kLine = 7;

// Sets the physical level. For an active-low listener, true therefore means a logical falling
// edge.
void SetInput(unsigned line, bool level) {
  Sim().Ok("gpio-set " + std::to_string(line) + (level ? " 1" : " 0"));
}

// Callers index the returned map with [], which yields an empty string for an absent field, so a
// misspelt key fails the comparison instead of throwing.
std::map<std::string, std::string> Info(unsigned line) {
  return SimFields("gpio-info " + std::to_string(line));
}

// Counts the entries of the task directory, one for each thread of this process. Names that start
// with a dot are skipped, which leaves out "." and "..". The result is 0 if the directory cannot
// be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(d);
  }
  return n;
}

class GpioPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts the lines low, so that the first change to high is a real edge whatever an earlier
    // test left behind.
    for (unsigned line : {4u, 5u, kLine}) {
      SetInput(line, false);
    }
  }
};

TEST_F(GpioPinTest, ListeningPinReportsEachEdgeOnItsWorker) {
  // Held by pointer so that it can be destroyed first. The recorder is declared later and would
  // otherwise go before the pin, while the worker could still report to it.
  auto pin = std::make_unique<GpioPin>(kLine);
  EdgeRecorder rec(*pin);
  pin->Listen(GpioEdge::Both, GpioPullup::PullUp, false);

  SetInput(kLine, true);
  ASSERT_TRUE(rec.WaitForCount(1));
  SetInput(kLine, false);
  ASSERT_TRUE(rec.WaitForCount(2));

  const auto edges = rec.Edges();
  // The expected edges carry an empty thread id, as the comparison is about line, edge and level;
  // the threads are checked separately below.
  EXPECT_EQ(edges[0], (Edge{kLine, GpioEdge::Rising, true, {}}));
  EXPECT_EQ(edges[1], (Edge{kLine, GpioEdge::Falling, false, {}}));
  // Edges must not be reported on the test's own thread, and both must come from the same worker.
  EXPECT_NE(edges[0].thread, std::this_thread::get_id());
  EXPECT_EQ(edges[0].thread, edges[1].thread);
  pin.reset();
}

TEST_F(GpioPinTest, EdgesQueuedDuringOneWaitComeInTheirOrder) {
  auto pin = std::make_unique<GpioPin>(kLine);
  // With the gate, the recorder keeps the worker inside the first report until Open is called. The
  // three changes made meanwhile have to queue up, which makes the order of a backlog testable
  // without relying on timing.
  EdgeRecorder rec(*pin, /*gateFirst=*/true);
  pin->Listen(GpioEdge::Both, false);

  SetInput(kLine, true);  // the worker holds in this edge's slot
  ASSERT_TRUE(rec.WaitForCount(1));
  SetInput(kLine, false);
  SetInput(kLine, true);
  SetInput(kLine, false);
  rec.Open();
  ASSERT_TRUE(rec.WaitForCount(4));
  const auto edges = rec.Edges();
  EXPECT_EQ(edges[1].edge, GpioEdge::Falling);
  EXPECT_EQ(edges[2].edge, GpioEdge::Rising);
  EXPECT_EQ(edges[3].edge, GpioEdge::Falling);
  pin.reset();
}

struct EdgeSelection {
  GpioEdge selected;
  bool activeLow;
  GpioEdge reported;  // every edge reported for the physical sequence 1, 0, 1, 0
};

// GpioPinTest already brings in ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add that base a second time.
class EdgeSelectionTest : public GpioPinTest,
                          public ::testing::WithParamInterface<EdgeSelection> {};

// From a low line, the sequence 1, 0, 1, 0 makes two rising and two falling physical edges, so
// each selection has exactly two to report. With active-low and Rising selected, those are the two
// physical falls.
TEST_P(EdgeSelectionTest, ReportsOnlyTheSelectedLogicalEdges) {
  auto pin = std::make_unique<GpioPin>(kLine);
  EdgeRecorder rec(*pin);
  pin->Listen(GetParam().selected, GetParam().activeLow);
  for (bool level : {true, false, true, false}) {
    SetInput(kLine, level);
  }
  // Edges come in order, so a wrongly reported kind shows among the first two.
  ASSERT_TRUE(rec.WaitForCount(2));
  // The pin goes before the edges are fetched, so the list is read after its worker has ended.
  pin.reset();
  const auto edges = rec.Edges();
  for (size_t i = 0; i < 2; ++i) {
    const Edge& e = edges[i];
    EXPECT_EQ(e.edge, GetParam().reported);
    // The level must agree with the kind of edge: high after a rising one, low after a falling
    // one, both in logical terms.
    EXPECT_EQ(e.level, GetParam().reported == GpioEdge::Rising);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeSelectionTest,
    ::testing::Values(EdgeSelection{GpioEdge::Rising, false, GpioEdge::Rising},
                      EdgeSelection{GpioEdge::Falling, false, GpioEdge::Falling},
                      EdgeSelection{GpioEdge::Rising, true, GpioEdge::Rising},
                      EdgeSelection{GpioEdge::Falling, true, GpioEdge::Falling}));

TEST_F(GpioPinTest, ActiveLowListenerReportsTheLogicalLevel) {
  auto pin = std::make_unique<GpioPin>(kLine);
  EdgeRecorder rec(*pin);
  pin->Listen(GpioEdge::Both, true);
  SetInput(kLine, true);  // physical high is logical low
  ASSERT_TRUE(rec.WaitForCount(1));
  SetInput(kLine, false);
  ASSERT_TRUE(rec.WaitForCount(2));
  pin.reset();
  const auto edges = rec.Edges();
  EXPECT_EQ(edges[0], (Edge{kLine, GpioEdge::Falling, false, {}}));
  EXPECT_EQ(edges[1], (Edge{kLine, GpioEdge::Rising, true, {}}));
}

TEST_F(GpioPinTest, LineHeldByAnotherUserIsLeftAlone) {
  // Taken before the pin is constructed, so this covers a line that was busy from the start. The
  // inner scope then ends the pin before the release, so its destructor also runs while the other
  // user holds the line.
  Sim().Ok("gpio-hold 7 other-user");
  {
    GpioPin pin(kLine);
    EXPECT_FALSE(pin.IsAvailable());
    // Counted after construction, so that a difference can come only from Listen.
    const int threads = ThreadCount();
    EXPECT_NO_THROW(pin.Listen(GpioEdge::Both, false));
    EXPECT_EQ(ThreadCount(), threads);  // no worker
    EXPECT_NO_THROW(pin.PinMode(GpioDirection::PwmOutput, false));
    // Nothing was configured, so not even the generator came into being.
    EXPECT_EQ(SimFields("dma-status " + std::to_string(GeneratorChannel()))["active"], "0");
    pin.PwmWrite(100);
    pin.DigitalWrite(true);
    EXPECT_FALSE(pin.DigitalRead());
    // The other user's name and the unchanged level show that neither the mode requests nor the
    // writes above got through.
    auto info = Info(kLine);
    EXPECT_EQ(info["consumer"], "other-user");
    EXPECT_EQ(info["drive"], "0");
  }
  Sim().Ok("gpio-release 7");
}

// The line changes hands while the pin exists, so an answer remembered from the constructor would
// fail here. A line held by this very pin counts as available too.
TEST_F(GpioPinTest, AvailabilityFollowsTheLineAfterConstruction) {
  GpioPin pin(kLine);
  EXPECT_TRUE(pin.IsAvailable());
  Sim().Ok("gpio-hold 7 late-user");
  EXPECT_FALSE(pin.IsAvailable());
  pin.PinMode(GpioDirection::Output, false);  // left alone, no exception
  Sim().Ok("gpio-release 7");
  EXPECT_TRUE(pin.IsAvailable());
  pin.PinMode(GpioDirection::Output, false);
  EXPECT_TRUE(pin.IsAvailable());  // held by this very object
  EXPECT_EQ(Info(kLine)["used"], "1");
}

TEST_F(GpioPinTest, ReadsAndWritesOnlyWhatItHoldsSuitably) {
  GpioPin pin(kLine);
  // The line is high before the first read, so the false that follows comes from the missing
  // configuration and not from the level.
  SetInput(kLine, true);
  EXPECT_FALSE(pin.DigitalRead());  // unconfigured

  pin.PinMode(GpioDirection::Input, false);
  EXPECT_TRUE(pin.DigitalRead());
  pin.DigitalWrite(true);  // an input is not written
  EXPECT_EQ(Info(kLine)["drive"], "0");

  // The input is still physically high; only the active-low setting turns the reading to false.
  pin.PinMode(GpioDirection::Input, true);
  EXPECT_FALSE(pin.DigitalRead());  // logical level of an active-low line

  pin.PinMode(GpioDirection::Output, false);
  EXPECT_EQ(Info(kLine)["drive"], "0");
  pin.DigitalWrite(true);
  EXPECT_EQ(Info(kLine)["drive"], "1");
  // Reading is allowed on an output as well and gives back the level it was set to.
  EXPECT_TRUE(pin.DigitalRead());

  pin.PinMode(GpioDirection::Output, true);
  pin.DigitalWrite(true);
  EXPECT_EQ(Info(kLine)["drive"], "0");  // logical high drives physical low
}

TEST_F(GpioPinTest, PwmWritesReachTheGeneratorOnlyInPwmMode) {
  GpioPin pin(4);
  // A plain output ignores PwmWrite, and nothing may appear in the generator's wave for the line.
  pin.PinMode(GpioDirection::Output, false);
  pin.PwmWrite(100);
  EXPECT_FALSE(Wave(4).driven);

  pin.PinMode(GpioDirection::PwmOutput, false);
  EXPECT_TRUE(Wave(4).driven);
  EXPECT_EQ(Wave(4).on, 0);  // starts dark
  pin.PwmWrite(100);
  EXPECT_EQ(Wave(4).on, 100);

  // Configured again as PWM: still one registration, width kept.
  pin.PinMode(GpioDirection::PwmOutput, false);
  EXPECT_EQ(Wave(4).on, 100);
  EXPECT_EQ(Wave(4).start, 0);
  GpioPin other(5);
  other.PinMode(GpioDirection::PwmOutput, false);
  other.PwmWrite(10);
  // Pin 4 starts at 0 and pin 5, the second to register, at 170. The repeated PinMode on pin 4 has
  // thus not used up a start position.
  EXPECT_EQ(Wave(5).start, 170);

  // Leaving PWM mode takes the pin out of the generator. SetWidth then returns false for it, and a
  // later PwmWrite must not bring the wave back.
  pin.PinMode(GpioDirection::Input, false);
  EXPECT_FALSE(Wave(4).driven);
  EXPECT_FALSE(DmaPwmGenerator::Instance().SetWidth(4, 10));
  pin.PwmWrite(50);
  EXPECT_FALSE(Wave(4).driven);
}

TEST_F(GpioPinTest, DestroyingAPwmPinUnregistersIt) {
  auto pin = std::make_unique<GpioPin>(4);
  pin->PinMode(GpioDirection::PwmOutput, false);
  pin->PwmWrite(10);
  // No other mode is requested first, so the destructor alone has to unregister the pin and free
  // the line.
  pin.reset();
  EXPECT_FALSE(Wave(4).driven);
  EXPECT_FALSE(DmaPwmGenerator::Instance().SetWidth(4, 10));
  EXPECT_EQ(Info(4)["used"], "0");
}

// gpioinfo's line of `line`, run as a separate process on the same line table.
std::string GpioinfoLine(unsigned line) {
  const auto env =
      qnhwsim::PreloadEnvironment(qnhwsim::ProgramBuild::kSystemTool, {{"QN_HWSIM_SOCKET", ""}});
  const qnhwsim::ProgramResult r = qnhwsim::RunProgram({"gpioinfo", "gpiochip0"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // The closing quote keeps a short number from matching a longer one: without it, a search for
  // GPIO1 would also stop at GPIO17.
  const std::string key = "\"GPIO" + std::to_string(line) + "\"";
  const size_t at = r.out.find(key);
  // The failure is recorded here and an empty string returned, so the caller's own search fails as
  // well instead of running on bad data.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in\n" << r.out;
    return "";
  }
  // Cuts from the name to the end of that row. If the last row has no newline, the count becomes
  // very large and substr stops at the end of the text.
  return r.out.substr(at, r.out.find('\n', at) - at);
}

TEST_F(GpioPinTest, DestroyingAListeningPinIsPromptAndFreesTheLine) {
  auto pin = std::make_unique<GpioPin>(kLine);
  pin->Listen(GpioEdge::Both, false);
  const std::string held = GpioinfoLine(kLine);
  EXPECT_NE(held.find("\"" + GpioConsumerLabel() + "\""), std::string::npos) << held;

  // Measured on the steady clock, which is not moved by changes to the system time.
  const auto before = std::chrono::steady_clock::now();
  pin.reset();
  const auto took = std::chrono::steady_clock::now() - before;
  // One wait of 20 ms, with room for a loaded machine.
  EXPECT_LT(took, std::chrono::milliseconds(500));

  EXPECT_EQ(Info(kLine)["used"], "0");
  const std::string freed = GpioinfoLine(kLine);
  EXPECT_NE(freed.find("unused"), std::string::npos) << freed;
  // A new pin then takes the same line, which shows that it can really be requested again.
  GpioPin next(kLine);
  next.PinMode(GpioDirection::Output, false);
  EXPECT_EQ(Info(kLine)["used"], "1");
}

TEST_F(GpioPinTest, EachPinHasItsOwnChipHandle) {
  auto first = std::make_unique<GpioPin>(4);
  GpioPin second(5);
  first->PinMode(GpioDirection::Output, false);
  second.PinMode(GpioDirection::Output, false);
  // The first pin is destroyed while the second still holds its line. If they shared a chip
  // handle, the write that follows could fail.
  first.reset();
  second.DigitalWrite(true);
  EXPECT_EQ(Info(5)["drive"], "1");
  EXPECT_EQ(Info(4)["used"], "0");
}

TEST_F(GpioPinTest, MissingChipFailsConstruction) {
  // The chip is put back afterwards because the other tests need it. The check in between is not
  // fatal, so a failure there does not skip that step.
  Sim().Ok("gpio-chip absent");
  EXPECT_ANY_THROW(GpioPin pin(kLine));
  Sim().Ok("gpio-chip present");
}

TEST_F(GpioPinTest, MissingLineFailsConstruction) {
  // The constructor itself must refuse a line that the simulated chip does not have, rather than
  // leaving the error to the first request.
  EXPECT_ANY_THROW(GpioPin pin(60));
}

}  // namespace
}  // namespace gpiotest
