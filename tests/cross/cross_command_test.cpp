// How the harnesses' commands are rewritten: unchanged on the build machine, through the
// emulator in a cross-built tree.
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The position of the emulator's "-0" (the program's argv[0] follows) in a rewritten command
// whose emulator stands at `at`; argv.size() when there is none. Between the two stand the
// toolchain's arguments for the emulator.
size_t ArgvZeroFlag(const Strings& argv, size_t at) {
  const auto it = std::find(argv.begin() + static_cast<std::ptrdiff_t>(at), argv.end(), "-0");
  return static_cast<size_t>(it - argv.begin());
}

// The armel tree stands for the Pi Zero and Pi 1: its emulator is always told their core.
void ExpectTheToolchainsCpu(const Strings& emulatorArgs) {
#if defined(__ARM_ARCH) && __ARM_ARCH < 7
  const auto cpu = std::find(emulatorArgs.begin(), emulatorArgs.end(), "-cpu");
  ASSERT_NE(cpu, emulatorArgs.end()) << "no -cpu for the armel tree's emulator";
  ASSERT_NE(cpu + 1, emulatorArgs.end());
  EXPECT_EQ(*(cpu + 1), "arm1176");
#else
  (void)emulatorArgs;
#endif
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
  const size_t zero = ArgvZeroFlag(argv, 0);
  ASSERT_EQ(argv.size(), zero + 4);
  ExpectEmulatorFor(argv[0], self);
  ExpectTheToolchainsCpu(
      Strings(argv.begin() + 1, argv.begin() + static_cast<std::ptrdiff_t>(zero)));
  EXPECT_EQ(Strings(argv.begin() + static_cast<std::ptrdiff_t>(zero), argv.end()),
            (Strings{"-0", self, self, "--flag"}));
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
  const size_t zero = ArgvZeroFlag(argv, 2);
  ASSERT_EQ(argv.size(), zero + 4);
  EXPECT_EQ(argv[0], "/usr/bin/setpriv");
  EXPECT_EQ(argv[1], "--reuid=nobody");
  ExpectEmulatorFor(argv[2], self);
  ExpectTheToolchainsCpu(
      Strings(argv.begin() + 3, argv.begin() + static_cast<std::ptrdiff_t>(zero)));
  EXPECT_EQ(Strings(argv.begin() + static_cast<std::ptrdiff_t>(zero), argv.end()),
            (Strings{"-0", self, self, "--flag"}));
  EXPECT_TRUE(Has(env, "QEMU_SET_ENV=LD_PRELOAD=" + self));
  EXPECT_FALSE(HasName(env, "LD_PRELOAD"));
}

TEST_F(EmulatedCommand, ASystemToolUnderATargetPreloadIsReplacedByItsTargetCopy) {
  Strings argv = {"gpioinfo", "gpiochip0"};
  Strings env = {"LD_PRELOAD=" + self};
  qn::cross::ForThisMachine(argv, env);
  const size_t zero = ArgvZeroFlag(argv, 0);
  ASSERT_EQ(argv.size(), zero + 4) << "no target copy of gpioinfo (scripts/deps armhf|armel)";
  ExpectEmulatorFor(argv[0], "gpioinfo");
  ExpectTheToolchainsCpu(
      Strings(argv.begin() + 1, argv.begin() + static_cast<std::ptrdiff_t>(zero)));
  EXPECT_EQ(argv[zero + 1], "gpioinfo");
  EXPECT_EQ(BaseName(argv[zero + 2]), "gpioinfo");
  EXPECT_NE(argv[zero + 2].rfind("/usr/bin/", 0), 0u) << "the build machine's own gpioinfo";
  EXPECT_EQ(argv[zero + 3], "gpiochip0");
}

std::string Machine() {
  utsname name{};
  return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

// The child of the test below: writes the machine it runs on to the file it is given.
TEST(CrossChild, WritesTheMachineItRunsOn) {
  const char* out = std::getenv("QN_CROSS_MACHINE_OUT");
  if (out == nullptr)
    GTEST_SKIP() << "started only by MachineOfAProgramItStarts";
  std::ofstream(out) << Machine();
}

// qemu-user reports the emulated core in uname: armv6l for the ARM1176 of a Pi Zero or Pi 1.
// A program that a test starts through the helper runs on the same core as the test.
TEST_F(EmulatedCommand, AProgramItStartsRunsOnTheSameCoreAsTheTest) {
#if defined(__ARM_ARCH) && __ARM_ARCH < 7
  EXPECT_EQ(Machine(), "armv6l") << "the armel tree runs on the Pi Zero's core";
#endif
  const std::string out = testing::TempDir() + "cross-machine-" + std::to_string(getpid());
  Strings argv = {self, "--gtest_filter=CrossChild.WritesTheMachineItRunsOn"};
  Strings env = {"QN_CROSS_MACHINE_OUT=" + out, "PATH=/usr/bin:/bin"};
  qn::cross::ForThisMachine(argv, env);
  std::vector<char*> args;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream in(out);
  const std::string childMachine((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  EXPECT_EQ(childMachine, Machine());
  EXPECT_FALSE(childMachine.empty());
}

}  // namespace
