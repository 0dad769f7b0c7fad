// The README's Python example (tools/examples/quorrin_hid.py, GDBus through python3-gi) runs
// against the GPIO board build: its calls, a refusal, and a button signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "boards.h"
#include "gpioboard.h"
#include "hidctlfixture.h"

namespace qn::e2e {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

class PythonExampleTest : public HidctlFixture {
 protected:
  void SetUp() override {
    if (RunTool({kPython, "-c", "from gi.repository import Gio, GLib"}).exitCode != 0)
      GTEST_SKIP() << "python3-gi (with gir1.2-glib-2.0) is not installed";
    HidctlFixture::SetUp();
    StartServing(GpioBoardOptions(SimSocket()));
  }

  void TearDown() override {
    if (bus)
      HidctlFixture::TearDown();
  }
};

TEST_F(PythonExampleTest, CallsShowsTheRefusalAndPrintsButtonSignals) {
  ChildOptions options;
  options.argv = {kPython, QN_PYTHON_EXAMPLE, bus->Address()};
  ChildProcess example(options);
  ASSERT_TRUE(example.WaitForStdoutLine("listening")) << example.Stderr();
  EXPECT_EQ(example.StdoutLines().at(0),
            "refused: org.freedesktop.DBus.Error.InvalidArgs - PulseColor interval 0.01 s is out "
            "of range; the interval must be from 0.064 to 86400 seconds");
  const BoardButton& ok = gpio_board::Button("BTN_OK");
  Sim().Ok(gpio_board::PressCommand(ok, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Sim().Ok(gpio_board::PressCommand(ok, false));
  EXPECT_TRUE(example.WaitForStdoutLine("ButtonPress BTN_OK")) << example.Stdout();
  example.Signal(SIGTERM);
  ASSERT_TRUE(example.WaitForExit());
  EXPECT_EQ(example.ExitCode(), 0) << example.Stderr();
  // The example's pulse is the last request the daemon took.
  EXPECT_TRUE(servers.back()->WaitForStderrLine("Got pulse color request: RGB(0,0,255)"));
}

}  // namespace
}  // namespace qn::e2e
