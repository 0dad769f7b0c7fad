// Programs nobody here wrote (cat, od, stat, qn-hwsim-ctl) see the simulated board under the
// preload.
#include <string>

#include <gtest/gtest.h>

#include "preload_env.h"
#include "subprocess.h"

namespace qnhwsim {
namespace {

// Runs ordinary system programs through `sh` under the preload and checks what they print about
// the simulated board. Shell puts the board's name in the child's environment, so one test can ask
// for a different board in each call, and RunProgram hands back the status, output and error text.
// The start-up command test calls RunProgram itself because it sets QN_HWSIM_INIT and names no
// board.
ProgramResult Shell(const std::string& script, const std::string& board) {
  return RunProgram({"sh", "-c", script},
                    PreloadEnvironment(ProgramBuild::kSystemTool, {{"QN_HWSIM_BOARD", board}}));
}

TEST(BoardTools, CatAndOdReadTheBoardsFiles) {
  ProgramResult r = Shell("cat /proc/cpuinfo", "pi0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nHardware\t: BCM2835\nRevision\t: 900093\n"), std::string::npos) << r.out;

  r = Shell("od -An -tx1 /proc/device-tree/soc/ranges | tr -d ' \\n'", "pi4");
  ASSERT_EQ(r.status, 0) << r.err;
  // These 24 hex digits are the first 12 bytes, three big-endian words: 7e000000, 00000000 and
  // fe000000.
  EXPECT_EQ(r.out.substr(0, 24), "7e00000000000000fe000000");

  r = Shell("tr '\\0' '|' < /proc/device-tree/model", "pi3");
  // The closing bar is the string's NUL terminator, made visible by `tr`.
  EXPECT_EQ(r.out, "Raspberry Pi 3 Model B Rev 1.2|");
}

TEST(BoardTools, TestSeesTheDevicesAndNothingElseInTheDeviceTree) {
  ProgramResult r = Shell(
      "test -c /dev/vcio && test -c /dev/mem && test -r /proc/device-tree/model && "
      "test ! -e /proc/device-tree/chosen && echo fine",
      "pi3");
  EXPECT_EQ(r.out, "fine\n") << r.err;
}

TEST(BoardTools, StartupCommandsTakeTheMailboxAwayBeforeTheProgramRuns) {
  ProgramResult r = RunProgram(
      {"sh", "-c", "test -e /dev/vcio && echo present || echo absent"},
      PreloadEnvironment(ProgramBuild::kSystemTool, {{"QN_HWSIM_INIT", "mbox-device absent"}}));
  EXPECT_EQ(r.out, "absent\n") << r.err;
}

}  // namespace
}  // namespace qnhwsim
