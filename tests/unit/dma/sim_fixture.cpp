// Runs the probe program under the hardware simulator, one private directory per test.
#include "sim_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dmatest {

// Gives each test its own directory, holding the control socket and the report file, and passes
// both paths to the probe through environment variables. Start leaves the probe running and Run
// waits for its end. A running probe is driven by AwaitHold, which watches its standard output,
// and Release, which signals it to go on, while Sim and Report read the simulator's side.
void SimTest::SetUp() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/qn-dma-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  socket = dir + "/ctl.sock";
  report = dir + "/report";
}

void SimTest::TearDown() {
  // The connection is closed before its socket is removed. rmdir takes only an empty directory, so
  // both files have to go first.
  client.reset();
  unlink(socket.c_str());
  unlink(report.c_str());
  rmdir(dir.c_str());
}

std::vector<std::string> SimTest::Env(const std::string& board, const std::string& init) const {
  std::map<std::string, std::string> vars = {
      {"QN_HWSIM_BOARD", board}, {"QN_HWSIM_SOCKET", socket}, {"QN_HWSIM_REPORT", report}};
  // The variable is left out altogether when there are no settings to pass.
  if (!init.empty())
    vars["QN_HWSIM_INIT"] = init;
  return qnhwsim::PreloadEnvironment(qnhwsim::ProgramBuild::kThisBuild, vars);
}

std::vector<std::string> SimTest::Argv(const std::vector<std::string>& commands) const {
  std::vector<std::string> argv = {QN_DMA_PROBE_PATH};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return argv;
}

qnhwsim::ProgramResult SimTest::Run(const std::string& board,
                                    const std::vector<std::string>& commands,
                                    const std::string& init) const {
  return qnhwsim::RunProgram(Argv(commands), Env(board, init), kTimeout);
}

std::unique_ptr<qnhwsim::Subprocess> SimTest::Start(const std::string& board,
                                                    const std::vector<std::string>& commands,
                                                    const std::string& init) const {
  return std::make_unique<qnhwsim::Subprocess>(Argv(commands), Env(board, init));
}

void SimTest::AwaitHold(qnhwsim::Subprocess& p, int n) const {
  // The newline ends the number, so waiting for hold 1 can't be satisfied by "ok held 10".
  ASSERT_TRUE(p.WaitForOutput("ok held " + std::to_string(n) + "\n", kTimeout))
      << "stdout: " << p.Stdout() << "\nstderr: " << p.Stderr();
}

void SimTest::Release(qnhwsim::Subprocess& p) const {
  // Send this only after AwaitHold has seen the hold that it is meant to end.
  p.Signal(SIGUSR1);
}

void SimTest::AwaitExit(qnhwsim::Subprocess& p) const {
  // An empty result means that the probe was still running at the timeout.
  const std::optional<int> status = p.Wait(kTimeout);
  ASSERT_TRUE(status.has_value()) << "probe did not end";
  ASSERT_EQ(*status, 0) << "stdout: " << p.Stdout() << "\nstderr: " << p.Stderr();
}

qnhwsim::Client& SimTest::Sim() {
  // Connects on first use, so call it once the probe is up, normally after the first AwaitHold.
  // Later calls in the test share the connection.
  if (!client)
    client = std::make_unique<qnhwsim::Client>(socket);
  return *client;
}

// Returns an empty string if the report file can't be opened, so a search in it then finds
// nothing.
std::string SimTest::Report() const {
  std::ifstream in(report);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace dmatest
