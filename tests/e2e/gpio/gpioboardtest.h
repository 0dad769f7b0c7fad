// Fixture of the GPIO board suites: qn-hid-server on the simulated board, its simulator socket,
// button presses, the LED's widths as the DMA model measures them, and the bus signals received.
#pragma once

#include <hwsim_client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boards.h"
#include "gpioboard.h"
#include "hidserverfixture.h"
#include "scratchdir.h"

namespace qn::e2e {

// The board's rows (harness/boards.h): buttons, home button first, and the LED's lines.
using Button = BoardButton;
using gpio_board::kBlueLine;
using gpio_board::kButtons;
using gpio_board::kGreenLine;
using gpio_board::kRedLine;

struct Widths {
  long r = -1, g = -1, b = -1;
  bool operator==(const Widths& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Widths& w);

using gpio_board::GammaWidth;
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

  std::string SimSocket() const { return dir_->File("hwsim.sock"); }
  std::string ReportFile() const { return dir_->File("hwsim.report"); }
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
  long Width(unsigned gpio);
  // The level a line's output latch is at now (0 or 1), however its PWM ended; -1 when unknown.
  int Level(unsigned gpio);
  // Widths of one line read as fast as the socket answers, for `duration`.
  std::vector<WidthSample> SampleWidths(unsigned gpio, std::chrono::milliseconds duration);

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
  std::unique_ptr<ScratchDir> dir_;
  std::unique_ptr<qnhwsim::Client> sim_;
};

}  // namespace qn::e2e
