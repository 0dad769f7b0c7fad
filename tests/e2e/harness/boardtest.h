// The root of the end-to-end fixtures: a private bus with a client on it, and the programs a
// test starts there, a daemon of either board build under the simulator among them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "busclient.h"
#include "childprocess.h"
#include "daemonundertest.h"
#include "hidbuild.h"
#include "privatebus.h"
#include "programs.h"

namespace qn::e2e {

// Test thread only. Everything started is stopped in TearDown (a normal stop, checked for a
// sanitizer report), also after a failure; then the client and the bus go.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A daemon of `build` under the simulator, on the board model and with the simulator's
  // initial commands of `options`; the caller owns it.
  std::unique_ptr<DaemonUnderTest> StartDaemon(HidBuild build, DaemonOptions options = {});
  // A program of the tree on the bus (not waiting for anything); stopped in TearDown.
  ChildProcess& StartProgram(const std::string& path, const ProgramOptions& options = {});

  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<BusClient> client;
  std::vector<std::unique_ptr<ChildProcess>> servers;
};

// The fixture of a test that takes a parameter of its own besides the root's bus and client.
template <typename Param>
class BoardTestWithParam : public BoardTest, public ::testing::WithParamInterface<Param> {};

}  // namespace qn::e2e
