// Fixture of the GPIO board suites: qn-hid-server on the simulated board, its simulator socket,
// button presses, the LED's widths as the DMA model measures them, and the bus signals received.
#include "gpioboardtest.h"

#include <filesystem>
#include <ostream>

#include "simcommands.h"

namespace qn::e2e {

// Ties a bus client, the server process and a simulator connection together for the board tests.
// LaunchBoard gives the server socket and report paths inside a scratch directory, and Sim
// connects to that socket on first use. Button helpers then send level commands through it and the
// LED helpers read measurements back, while the colour calls go over the bus. StartBoard must
// precede tests that look at signals, because it subscribes first.
std::ostream& operator<<(std::ostream& os, const Widths& w) {
  return os << "(" << w.r << ", " << w.g << ", " << w.b << ")";
}

Widths GammaWidths(int r, int g, int b) {
  return {GammaWidth(r), GammaWidth(g), GammaWidth(b)};
}

void GpioBoardTest::SetUp() {
  // Skipping returns before the base set-up and the scratch directory; TearDown still runs then,
  // with dir_ and sim_ null.
  if (!HwsimAvailable())
    GTEST_SKIP() << "this build has no hardware simulator";
  HidServerFixture::SetUp();
  dir_ = std::make_unique<ScratchDir>("qn-e2e-gpio");
}

// The simulator connection goes first and the directory last, since the socket and report paths
// lie inside it.
void GpioBoardTest::TearDown() {
  sim_.reset();
  HidServerFixture::TearDown();
  dir_.reset();
}

ChildProcess& GpioBoardTest::LaunchBoard(const std::string& extraInit) {
  ProgramOptions options = GpioBoardOptions(SimSocket(), extraInit);
  options.env["QN_HWSIM_REPORT"] = ReportFile();
  server = &StartServer(options);
  return *server;
}

ChildProcess& GpioBoardTest::StartBoard(const std::string& extraInit) {
  // Subscribing before the launch means that no early signal is missed.
  client->Subscribe("type='signal',interface='" + std::string(kHidInterface) + "'");
  LaunchBoard(extraInit);
  // EXPECT rather than ASSERT, because the ASSERT macros need a function returning void; a failed
  // start is recorded and the test goes on.
  EXPECT_TRUE(server->WaitForStderrLine(kServingLine)) << server->Stderr();
  EXPECT_TRUE(client->WaitForName(kHidName));
  return *server;
}

// Connects on the first call, so that call has to come after the launch; later calls share the
// connection.
qnhwsim::Client& GpioBoardTest::Sim() {
  if (!sim_)
    sim_ = std::make_unique<qnhwsim::Client>(SimSocket(), kDefaultTimeout);
  return *sim_;
}

std::string GpioBoardTest::LevelCommand(uint8_t line, bool pressed) {
  return LevelsCommand(line, {pressed});
}

// Turns pressed and released into each button's own electrical level, so callers need not know
// which button is active high.
std::string GpioBoardTest::LevelsCommand(uint8_t line, const std::vector<bool>& pressed) {
  const Button& button = gpio_board::ButtonOn(line);
  std::vector<int> levels;
  for (bool p : pressed)
    levels.push_back(gpio_board::Level(button, p));
  return GpioSet(line, levels);
}

void GpioBoardTest::Press(uint8_t line) {
  Sim().Ok(LevelCommand(line, true));
}

void GpioBoardTest::Release(uint8_t line) {
  Sim().Ok(LevelCommand(line, false));
}

// Gives -1 when the reply has no "on" field, which keeps an unknown width apart from 0, a dark
// line.
long GpioBoardTest::Width(unsigned gpio) {
  const auto fields =
      qnhwsim::Client::Fields(Sim().Ok(DmaWave(gpio_board::LedChannel("pi3"), gpio)));
  const auto on = fields.find("on");
  return on == fields.end() ? -1 : std::stol(on->second);
}

int GpioBoardTest::Level(unsigned gpio) {
  const auto fields = qnhwsim::Client::Fields(Sim().Ok(DmaLevel(gpio)));
  const auto level = fields.find("level");
  return level == fields.end() ? -1 : std::stoi(level->second);
}

// Three separate queries, not one snapshot: during a pulse the colours may belong to different
// steps.
Widths GpioBoardTest::Led() {
  return {Width(kRedLine), Width(kGreenLine), Width(kBlueLine)};
}

// Each time is taken before its query, so a reading is never older than its stamp. A duration of
// zero gives no samples.
std::vector<WidthSample> GpioBoardTest::SampleWidths(unsigned gpio,
                                                     std::chrono::milliseconds duration) {
  std::vector<WidthSample> samples;
  const auto start = std::chrono::steady_clock::now();
  for (auto now = start; now - start < duration; now = std::chrono::steady_clock::now()) {
    const long width = Width(gpio);
    samples.push_back({std::chrono::duration_cast<std::chrono::microseconds>(now - start), width});
  }
  return samples;
}

namespace {

// Captures by value because the writer outlives this call. The casts keep the low eight bits, so
// 256 would be sent as 0.
MessageWriter Bytes3(int r, int g, int b) {
  return [=](sd_bus_message* m) {
    sd_bus_message_append(m, "yyy", static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                          static_cast<uint8_t>(b));
  };
}

}  // namespace

CallResult GpioBoardTest::SetColor(int r, int g, int b) {
  return client->CallHid("SetColor", Bytes3(r, g, b));
}

CallResult GpioBoardTest::ClearColor() {
  return client->CallHid("ClearColor");
}

CallResult GpioBoardTest::PulseColor(int r, int g, int b, double interval) {
  return client->CallHid("PulseColor", [=](sd_bus_message* m) {
    sd_bus_message_append(m, "yyyd", static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                          static_cast<uint8_t>(b), interval);
  });
}

// Other members are left out silently, so tests pair this with ExpectOnlyPressSignals.
std::vector<std::string> GpioBoardTest::ButtonSignals() {
  std::vector<std::string> out;
  for (const ReceivedSignal& s : client->Signals()) {
    if (s.member == "ButtonPress" || s.member == "ButtonLongPress")
      out.push_back(s.member + ":" + s.firstString);
  }
  return out;
}

void GpioBoardTest::ExpectOnlyPressSignals() {
  for (const ReceivedSignal& s : client->Signals()) {
    EXPECT_TRUE(s.member == "ButtonPress" || s.member == "ButtonLongPress")
        << "unexpected signal " << s.member << " " << s.firstString;
    EXPECT_EQ(s.path, kHidPath);
    EXPECT_EQ(s.signature, "s");
  }
}

// The kernel keeps one directory per thread there; if the process is gone, the iterator throws.
int GpioBoardTest::ThreadCount(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace qn::e2e
