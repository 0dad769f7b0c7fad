// Runs the probe program under the hardware simulator, one private directory per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hwsim_client.h"
#include "preload_env.h"
#include "subprocess.h"

namespace dmatest {

class SimTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> Env(const std::string& board, const std::string& init = "") const;
  std::vector<std::string> Argv(const std::vector<std::string>& commands) const;

  // Runs the probe to its end.
  qnhwsim::ProgramResult Run(const std::string& board, const std::vector<std::string>& commands,
                             const std::string& init = "") const;
  // Starts the probe; the test drives it through its holds.
  std::unique_ptr<qnhwsim::Subprocess> Start(const std::string& board,
                                             const std::vector<std::string>& commands,
                                             const std::string& init = "") const;
  // Waits for the probe's Nth hold.
  void AwaitHold(qnhwsim::Subprocess& p, int n) const;
  void Release(qnhwsim::Subprocess& p) const;
  // Waits for the end, which must be a normal exit with status 0.
  void AwaitExit(qnhwsim::Subprocess& p) const;

  qnhwsim::Client& Sim();
  std::string Report() const;

  std::string dir;
  std::string socket;
  std::string report;
  std::unique_ptr<qnhwsim::Client> client;
};

constexpr std::chrono::seconds kTimeout{60};

}  // namespace dmatest
