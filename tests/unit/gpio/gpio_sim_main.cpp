// Test main for the simulator tests: runs this program again under the simulator with a
// control socket, and a line table shared with the tools a test starts, private to this run.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cross_command.h"
#include "preload_env.h"

namespace {

constexpr const char* kRunDirVar = "QN_GPIO_TEST_RUN_DIR";

bool Listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      return true;
    }
  }
  return false;
}

// Sets the simulator up for a fresh run and replaces this process; returns only on failure.
int RunPreloaded(char** argv) {
  char dir[] = "/tmp/qn-gpio-test-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string run = dir;
  setenv(kRunDirVar, run.c_str(), 1);
  setenv("QN_HWSIM_SOCKET", (run + "/ctl.sock").c_str(), 1);
  setenv("QN_HWSIM_GPIO_STATE", (run + "/gpio.state").c_str(), 1);
  setenv("LD_PRELOAD", qnhwsim::PreloadValue(qnhwsim::ProgramBuild::kThisBuild).c_str(), 1);
  // The program's own path, so that the process keeps its command name.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    std::perror("readlink");
    return 1;
  }
  self[n] = '\0';
  if (qn::cross::Emulated()) {
    qn::cross::Exec(self, argv);  // a cross-built tree: under the emulator
    std::perror("execve");
    return 1;
  }
  execv(self, argv);
  std::perror("execv");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv(kRunDirVar) == nullptr && !Listing(argc, argv)) {
    return RunPreloaded(argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (const char* run = getenv(kRunDirVar)) {
    const std::string cmd = std::string("rm -rf '") + run + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot remove %s\n", run);
    }
  }
  return status;
}
