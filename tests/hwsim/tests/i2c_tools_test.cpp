// The simulated /dev/i2c-1 and its expander as i2c-tools and libgpiod's gpiomon see them, under the
// preload.
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hwsim_client.h"
#include "preload_env.h"
#include "subprocess.h"

namespace qnhwsim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// One run of a tool: start-up commands, arguments and what must show.
struct ToolCase {
  const char* name;
  const char* init;  // QN_HWSIM_INIT
  std::vector<std::string> argv;
  bool succeeds;
  std::string out;     // in standard output (or, on failure, standard error)
  std::string report;  // in the exit report
};

// gtest finds this through the type's namespace. Without it, a failing case would be printed as a
// dump of the struct's raw bytes.
void PrintTo(const ToolCase& c, std::ostream* out) {
  *out << c.name;
}

// Each test gets a directory of its own for the exit report and the control socket. Env names both
// files to the tool, and Report reads the first one back once the tool has ended.
class I2cToolsTest : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qnhwsim-i2c-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // The result is a list of NAME=value strings, so a test can append further variables to it
  // before it starts a program.
  std::vector<std::string> Env(const std::string& init) const {
    std::map<std::string, std::string> vars{{"QN_HWSIM_REPORT", ReportPath()},
                                            {"QN_HWSIM_SOCKET", dir_ + "/ctl.sock"}};
    // A case without start-up commands leaves the variable out altogether instead of setting it to
    // an empty string.
    if (!init.empty()) {
      vars["QN_HWSIM_INIT"] = init;
    }
    return PreloadEnvironment(ProgramBuild::kSystemTool, vars);
  }
  std::string ReportPath() const { return dir_ + "/report"; }
  // Call this after the program has exited. A report that was never written reads as an empty
  // string, which then fails any check for non-empty text.
  std::string Report() const {
    std::ifstream in(ReportPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

TEST_P(I2cToolsTest, ToolSeesTheExpander) {
  // The steps are run, check status and stream, then check the report. An empty `out` matches any
  // output, so the i2cset cases without readback rest on the exit status and the report.
  const ToolCase& c = GetParam();
  const ProgramResult r = RunProgram(c.argv, Env(c.init));
  if (c.succeeds) {
    // The assertion ends the test here, because the output and report of a tool that failed
    // unexpectedly would only add noise to its error text.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out));
  } else {
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.out));
  }
  // This applies to failing tools as well: the report shows whether the transfer was counted as
  // failed or, when the bus could not be opened, never took place.
  EXPECT_THAT(Report(), HasSubstr(c.report));
}

// Registers 0x00 and 0x01 are IODIRA and IODIRB, which start as 0xff with every pin an input. The
// other fourteen start at zero.
const char kPowerOnRow0[] = "00: ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
const char kPowerOnRow1[] = "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Word transfers carry the low byte first: port A at 0x12 holding 0x34 and port B at 0x13 holding
// 0x12 read as 0x1234. In the same way, writing 0x7000 at 0x14 puts 0x00 in OLATA and 0x70 in
// OLATB. With IODIRB at 0x0f only B4 to B7 are outputs, hence outputs=0xf000. A byte dump makes
// one transfer for each of 256 registers. A read without a register returns IODIRA from pointer 0
// and moves the pointer to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, I2cToolsTest,
    ::testing::Values(ToolCase{"DumpShowsPowerOnValues",
                               "",
                               {"i2cdump", "-y", "1", "0x20", "b"},
                               true,
                               kPowerOnRow0,
                               "IODIRA=0xff IODIRB=0xff"},
                      ToolCase{"DumpPastTheMapReadsZero",
                               "",
                               {"i2cdump", "-y", "1", "0x20", "b"},
                               true,
                               kPowerOnRow1,
                               "i2c transfers=256 failed=0"},
                      ToolCase{"BlockDumpShowsPowerOnValues",
                               "",
                               {"i2cdump", "-y", "1", "0x20", "i"},
                               true,
                               kPowerOnRow0,
                               "failed=0"},
                      ToolCase{"DumpShowsDrivenInputs",
                               "mcp-input A 0x3c; mcp-input B 0xc3",
                               {"i2cdump", "-y", "-r", "0x12-0x13", "1", "0x20", "b"},
                               true,
                               "10:       3c c3",
                               "GPIOA=0x3c GPIOB=0xc3"},
                      ToolCase{"GetReadsAnInputPort",
                               "mcp-input A 0xa5",
                               {"i2cget", "-y", "1", "0x20", "0x12"},
                               true,
                               "0xa5\n",
                               "failed=0"},
                      ToolCase{"GetWordReadsBothPorts",
                               "mcp-input A 0x34; mcp-input B 0x12",
                               {"i2cget", "-y", "1", "0x20", "0x12", "w"},
                               true,
                               "0x1234\n",
                               "failed=0"},
                      ToolCase{"GetWithoutRegisterReadsAtThePointer",
                               "",
                               {"i2cget", "-y", "1", "0x20"},
                               true,
                               "0xff\n",
                               "pointer=0x01"},
                      ToolCase{"SetWritesARegister",
                               "",
                               {"i2cset", "-y", "1", "0x20", "0x00", "0x00"},
                               true,
                               "",
                               "IODIRA=0x00 IODIRB=0xff"},
                      ToolCase{"SetWithReadbackMatches",
                               "",
                               {"i2cset", "-y", "-r", "1", "0x20", "0x14", "0x5a"},
                               true,
                               "Value 0x5a written, readback matched",
                               "OLATA=0x5a"},
                      ToolCase{"SetWordWritesBothLatches",
                               "mcp-write 0x00 0xff 0x0f",
                               {"i2cset", "-y", "1", "0x20", "0x14", "0x7000", "w"},
                               true,
                               "",
                               "mcp olat=0x7000 outputs=0xf000 levels=0x7000"},
                      ToolCase{"GetElsewhereIsNotAcknowledged",
                               "",
                               {"i2cget", "-y", "1", "0x21", "0x00"},
                               false,
                               "Read failed",
                               "failed=1"},
                      ToolCase{"MissingDeviceFailsTheRead",
                               "i2c-fault nodevice",
                               {"i2cget", "-y", "1", "0x20", "0x00"},
                               false,
                               "Read failed",
                               "failed=1"},
                      ToolCase{"BusErrorFailsTheWrite",
                               "i2c-fault errors-from 0",
                               {"i2cset", "-y", "1", "0x20", "0x14", "0x01"},
                               false,
                               "Write failed",
                               "OLATA=0x00"},
                      ToolCase{"MissingBusFailsTheOpen",
                               "i2c-fault nobus",
                               {"i2cget", "-y", "1", "0x20", "0x00"},
                               false,
                               "No such file or directory",
                               "transfers=0"}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// Reuses the directory and environment helpers for tests that run once. GetParam has no value in a
// TEST_F test and must not be called from one.
class I2cDetectTest : public I2cToolsTest {};

TEST_F(I2cDetectTest, FindsOnlyTheExpander) {
  const ProgramResult r = RunProgram({"i2cdetect", "-y", "1"}, Env(""));
  ASSERT_EQ(r.status, 0) << r.err;
  // An address that answers is printed as its own number and a silent one as two dashes, so this
  // row proves that 0x20 alone responds between 0x20 and 0x2f.
  EXPECT_THAT(r.out, HasSubstr("20: 20 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --"));
  EXPECT_THAT(r.out, HasSubstr("10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --"));
  // i2cdetect stops at address 0x77, so the last row has eight columns instead of sixteen.
  EXPECT_THAT(r.out, HasSubstr("70: -- -- -- -- -- -- -- --"));
}

TEST_F(I2cDetectTest, FindsNothingWithoutTheDevice) {
  const ProgramResult r = RunProgram({"i2cdetect", "-y", "1"}, Env("i2c-fault nodevice"));
  // Finding no device is still a successful scan, so the exit status is 0 here too and only the
  // table tells the two tests apart.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("20: -- --"));
}

// The expander's INT output as a real GPIO client sees it on line 4.
TEST_F(I2cDetectTest, GpiomonSeesTheInterruptOnLine4) {
  // Port A pulled up; pin 0 interrupts on change.
  Subprocess monitor({"gpiomon", "-n", "2", "-b", "gpiochip0", "4"},
                     Env("mcp-write 0x0c 0xff; mcp-write 0x04 0x01"));
  // This talks to the simulator inside the running gpiomon process, over the socket that Env
  // placed in this test's directory.
  Client client(dir_ + "/ctl.sock");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Client::Fields(client.Ok("gpio-get 4"))["used"] != "1") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << monitor.Stderr();
    std::this_thread::sleep_for(10ms);
  }
  // The interrupt output rests high, so the press below produces a falling edge first.
  EXPECT_EQ(Client::Fields(client.Ok("gpio-get 4"))["level"], "1");
  // With the pull-ups on, port A reads 0xff. Pressing pin 0 pulls bit 0 low, which is the 0xfe
  // captured in INTCAPA below.
  client.Ok("mcp-press 0 1");
  EXPECT_EQ(Client::Fields(client.Ok("gpio-get 4"))["level"], "0");
  // Reading INTCAPA clears the interrupt: the line rises and gpiomon has its two edges.
  EXPECT_EQ(Client::Fields(client.Ok("mcp-read 0x10"))["value"], "0xfe");
  // The option -n 2 makes gpiomon exit by itself after two events, so a clean exit already proves
  // that both edges arrived.
  ASSERT_EQ(monitor.Wait(60s), std::optional<int>(0)) << monitor.Stderr();
  const std::string out = monitor.Stdout();
  const size_t falling = out.find("FALLING EDGE offset: 4");
  const size_t rising = out.find("RISING EDGE offset: 4");
  ASSERT_NE(falling, std::string::npos) << out;
  ASSERT_NE(rising, std::string::npos) << out;
  EXPECT_LT(falling, rising) << out;
}

TEST_F(I2cDetectTest, SharedGpioStateIsDrivenOnlyByAProcessUsingItsExpander) {
  std::vector<std::string> env = Env("gpio-set 4 0");
  env.push_back("QN_HWSIM_GPIO_STATE=" + dir_ + "/gpio.state");
  // The program itself does nothing. It is run so that the start-up command sets the line and the
  // level outlives the process in the state file.
  ASSERT_EQ(RunProgram({"true"}, env).status, 0);
  env = Env("");
  // Env builds a new list on each call, so the state file has to be appended again for every
  // process.
  env.push_back("QN_HWSIM_GPIO_STATE=" + dir_ + "/gpio.state");
  ProgramResult r = RunProgram({"gpioget", "gpiochip0", "4"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n") << "a process not using the expander drove line 4";
  env = Env("mcp-int");
  env.push_back("QN_HWSIM_GPIO_STATE=" + dir_ + "/gpio.state");
  r = RunProgram({"gpioget", "gpiochip0", "4"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n") << "the expander in use holds INTA high at rest";
}

}  // namespace
}  // namespace qnhwsim
