// How the harnesses' commands are rewritten: unchanged on the build machine, through the
// emulator in a cross-built tree.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cross_command.h"

namespace {

using Strings = std::vector<std::string>;

std::string Self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool Has(const Strings& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

bool HasName(const Strings& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

// The emulator link the helper puts first: named after the program, so that the process
// keeps the program's name.
void ExpectEmulatorFor(const std::string& link, const std::string& program) {
  EXPECT_EQ(BaseName(link), BaseName(program));
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  ASSERT_GT(n, 0) << link << " is not a link to the emulator";
  EXPECT_NE(std::string(target, static_cast<size_t>(n)).find("qemu-"), std::string::npos);
}

// A build machine program with no target copy among the tools (scripts/deps installs it).
const std::string kHostProgram = "/usr/bin/dbus-daemon";

TEST(CrossCommand, OnTheBuildMachineNothingChanges) {
  if (qn::cross::Emulated())
    GTEST_SKIP() << "a cross-built tree";
  Strings argv = {Self(), "--flag"};
  Strings env = {"LD_PRELOAD=/lib/x.so", "QEMU_SET_ENV=A=1", "X=1"};
  const Strings argvBefore = argv;
  const Strings envBefore = env;
  qn::cross::ForThisMachine(argv, env);
  EXPECT_EQ(argv, argvBefore);
  EXPECT_EQ(env, envBefore);
}

class EmulatedCommand : public testing::Test {
 protected:
  void SetUp() override {
    if (!qn::cross::Emulated())
      GTEST_SKIP() << "a tree built for this machine";
  }
  const std::string self = Self();
};

TEST_F(EmulatedCommand, ATargetProgramRunsUnderTheEmulatorWithItsPreloadInQemuSetEnv) {
  Strings argv = {self, "--flag"};
  Strings env = {"LD_PRELOAD=" + self, "QEMU_SET_ENV=LD_PRELOAD=/old.so", "X=1"};
  qn::cross::ForThisMachine(argv, env);
  ASSERT_EQ(argv.size(), 5u);
  ExpectEmulatorFor(argv[0], self);
  EXPECT_EQ(Strings(argv.begin() + 1, argv.end()), (Strings{"-0", self, self, "--flag"}));
  EXPECT_TRUE(Has(env, "QEMU_SET_ENV=LD_PRELOAD=" + self));
  EXPECT_FALSE(HasName(env, "LD_PRELOAD")) << "the emulator's own loader must not see it";
  EXPECT_FALSE(Has(env, "QEMU_SET_ENV=LD_PRELOAD=/old.so"));
  EXPECT_TRUE(Has(env, "X=1"));
}

TEST_F(EmulatedCommand, AnInheritedPreloadIsNotBroughtBackWhenTheCallerRemovedIt) {
  Strings argv = {self};
  Strings env = {"QEMU_SET_ENV=LD_PRELOAD=" + self};
  qn::cross::ForThisMachine(argv, env);
  EXPECT_FALSE(HasName(env, "QEMU_SET_ENV"));
  EXPECT_FALSE(HasName(env, "LD_PRELOAD"));
}

TEST_F(EmulatedCommand, ABuildMachineProgramKeepsOnlyItsOwnMachinesPreload) {
  Strings argv = {kHostProgram, "--version"};
  Strings env = {"LD_PRELOAD=" + self + " " + kHostProgram, "QEMU_SET_ENV=LD_PRELOAD=" + self};
  qn::cross::ForThisMachine(argv, env);
  EXPECT_EQ(argv, (Strings{kHostProgram, "--version"}));
  EXPECT_TRUE(Has(env, "LD_PRELOAD=" + kHostProgram));
  EXPECT_FALSE(HasName(env, "QEMU_SET_ENV"));
}

TEST_F(EmulatedCommand, ABuildMachineWrapperStartsTheTargetProgramItNames) {
  Strings argv = {"/usr/bin/setpriv", "--reuid=nobody", self, "--flag"};
  Strings env = {"LD_PRELOAD=" + self};
  qn::cross::ForThisMachine(argv, env);
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "/usr/bin/setpriv");
  EXPECT_EQ(argv[1], "--reuid=nobody");
  ExpectEmulatorFor(argv[2], self);
  EXPECT_EQ(Strings(argv.begin() + 3, argv.end()), (Strings{"-0", self, self, "--flag"}));
  EXPECT_TRUE(Has(env, "QEMU_SET_ENV=LD_PRELOAD=" + self));
  EXPECT_FALSE(HasName(env, "LD_PRELOAD"));
}

TEST_F(EmulatedCommand, ASystemToolUnderATargetPreloadIsReplacedByItsTargetCopy) {
  Strings argv = {"gpioinfo", "gpiochip0"};
  Strings env = {"LD_PRELOAD=" + self};
  qn::cross::ForThisMachine(argv, env);
  ASSERT_EQ(argv.size(), 5u) << "no target copy of gpioinfo (scripts/deps armhf)";
  ExpectEmulatorFor(argv[0], "gpioinfo");
  EXPECT_EQ(argv[2], "gpioinfo");
  EXPECT_EQ(BaseName(argv[3]), "gpioinfo");
  EXPECT_NE(argv[3].rfind("/usr/bin/", 0), 0u) << "the build machine's own gpioinfo";
  EXPECT_EQ(argv[4], "gpiochip0");
}

}  // namespace
