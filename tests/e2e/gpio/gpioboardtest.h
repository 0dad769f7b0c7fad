// Fixture of the GPIO board suites: qn-hid-server on the simulated board, its simulator socket,
// button presses, the LED's widths as the DMA model measures them, and the bus signals received.
#pragma once

#include <hwsim_client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpioboard.h"
#include "hidserverfixture.h"

namespace qn::e2e {

// The LED's lines and the DMA channel of the default board profile.
inline constexpr int kRedLine = 4;
inline constexpr int kGreenLine = 5;
inline constexpr int kBlueLine = 6;
inline constexpr int kLedChannel = 14;

struct Button {
  uint8_t line;
  const char* name;
};
// The eight buttons, home button first.
extern const std::vector<Button> kButtons;

struct Widths {
  long r = -1, g = -1, b = -1;
  bool operator==(const Widths& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Widths& w);

// The LED's width in PWM steps for a colour component: (v / 255)^2.8 of 2047, rounded.
long GammaWidth(int value);
Widths GammaWidths(int r, int g, int b);

// One reading of a line's width, at a time since the sampling began.
struct WidthSample {
  std::chrono::microseconds at;
  long width;
};

class GpioBoardTest : public HidServerFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the daemon on the board (extraInit: simulator commands before it opens anything).
  ChildProcess& LaunchBoard(const std::string& extraInit = "");
  // As LaunchBoard, then waits for the serving line and the name; subscribes to the signals.
  ChildProcess& StartBoard(const std::string& extraInit = "");

  std::string SimSocket() const { return dir_ + "/hwsim.sock"; }
  std::string ReportFile() const { return dir_ + "/hwsim.report"; }
  // The daemon's simulator, on this test thread's connection.
  qnhwsim::Client& Sim();

  // Sets the electrical level of a button's line: pressed or released.
  void Press(uint8_t line);
  void Release(uint8_t line);
  static std::string LevelCommand(uint8_t line, bool pressed);
  // One simulator command that makes the edges of `pressed`, in order, back to back.
  static std::string LevelsCommand(uint8_t line, const std::vector<bool>& pressed);

  // The red, green and blue widths the DMA model measures now.
  Widths Led();
  long Width(int gpio);
  // The level a line's output latch is at now (0 or 1), however its PWM ended; -1 when unknown.
  int Level(int gpio);
  // Widths of one line read as fast as the socket answers, for `duration`.
  std::vector<WidthSample> SampleWidths(int gpio, std::chrono::milliseconds duration);

  // Bus calls of the LED methods; the result of the call.
  CallResult SetColor(int r, int g, int b);
  CallResult ClearColor();
  CallResult PulseColor(int r, int g, int b, double interval);

  // Collected ButtonPress and ButtonLongPress signals as "Member:BUTTON" in arrival order.
  std::vector<std::string> ButtonSignals();
  // Fails the test when the daemon sent any signal other than ButtonPress or ButtonLongPress.
  void ExpectOnlyPressSignals();

  // The daemon's thread count (from /proc).
  static int ThreadCount(pid_t pid);

  ChildProcess* server = nullptr;

 private:
  std::string dir_;
  std::unique_ptr<qnhwsim::Client> sim_;
};

}  // namespace qn::e2e
