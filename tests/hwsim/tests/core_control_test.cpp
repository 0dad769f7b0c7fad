// The control socket, start-up commands, exit report and qn-hwsim-ctl of a preloaded program.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hwsim_client.h"
#include "preload_env.h"
#include "subprocess.h"

namespace qnhwsim {
namespace {

using namespace std::chrono_literals;

// Drives a preloaded host process over its control socket, through Client and through the control
// program, and checks how start-up commands report errors. The fixture gives each test a temporary
// directory of its own, so socket paths do not collide. A test that needs a server calls
// StartHost, which runs `sleep` with that socket path, and then connects a Client with no delay in
// between. Tests of start-up errors, field parsing and misuse need no host.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qnhwsim-core-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    socket_ = dir_ + "/ctl.sock";
  }
  void TearDown() override {
    // Removing the whole directory also clears a socket file left by a killed host and the command
    // script one test writes.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  // A preloaded `sleep` that serves the control socket until killed.
  std::unique_ptr<Subprocess> StartHost(std::map<std::string, std::string> vars = {}) {
    // Set after the caller's variables are in, so the fixture's socket path wins over one passed
    // in.
    vars["QN_HWSIM_SOCKET"] = socket_;
    return std::make_unique<Subprocess>(std::vector<std::string>{"sleep", "120"},
                                        PreloadEnvironment(ProgramBuild::kSystemTool, vars));
  }

  std::string dir_;
  std::string socket_;
};

// Every command help names is one the simulator answers (a usage error at worst, in a host
// process of its own), and the commands of the GPIO, board, mailbox, memory and DMA models
// are all named.
TEST_F(ControlTest, HelpNamesCommandsThatExist) {
  auto host = StartHost();
  Client client(socket_);
  const std::string names = Client::Fields(client.Ok("help")).at("commands");
  // Commas around both the list and the name make this a whole-word search, which also finds the
  // first and last names.
  for (const char* expected :
       {"gpio-set", "gpio-get", "board-info", "mbox-fail", "mem-read", "dma-wave", "dma-level"})
    EXPECT_NE(("," + names + ",").find(std::string(",") + expected + ","), std::string::npos)
        << expected << " missing from " << names;
  size_t start = 0;
  int count = 0;
  // The last name has no comma after it, so its end is taken as the end of the text; start then
  // lands one past the end and the loop stops.
  while (start < names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos)
      comma = names.size();
    const std::string name = names.substr(start, comma - start);
    start = comma + 1;
    ++count;
    // Each name is sent without arguments. rfind at position 0 tests only the start of the reply,
    // so a usage error passes and an unknown command fails.
    EXPECT_NE(client.Command(name).rfind("error unknown command", 0), 0u) << name;
  }
  EXPECT_GE(count, 20);
}

TEST_F(ControlTest, PingHelpAndUnknownCommands) {
  auto host = StartHost();
  Client client(socket_);
  EXPECT_EQ(client.Command("ping"), "ok pong");
  EXPECT_EQ(client.Command("  ping  "), "ok pong");
  EXPECT_EQ(client.Command("help").rfind("ok ", 0), 0u);
  EXPECT_EQ(client.Command("no-such-command 1 2"), "error unknown command no-such-command");
  EXPECT_EQ(client.Command(""), "error empty command");
  // Command returns an error reply as text, while Ok turns it into an exception. The ping that
  // follows shows the connection is still usable.
  EXPECT_THROW(client.Ok("no-such-command"), std::runtime_error);
  EXPECT_EQ(client.Ok("ping"), "ok pong");
}

TEST_F(ControlTest, SeveralClientsAreServedAtOnce) {
  auto host = StartHost();
  // Both connections are open before either sends, and the later one speaks first, so a server
  // that finished with one client before turning to the next would not answer.
  Client first(socket_);
  Client second(socket_);
  EXPECT_EQ(second.Command("ping"), "ok pong");
  EXPECT_EQ(first.Command("ping"), "ok pong");
}

TEST_F(ControlTest, SocketIsRemovedWhenTheHostExits) {
  auto host = StartHost();
  { Client client(socket_); }
  // The client above has already connected, so the host is serving its socket when the signal
  // arrives.
  host->Signal(SIGTERM);
  ASSERT_TRUE(host->Wait(30s).has_value());
  // SIGTERM kills sleep without exit handlers; a normal exit removes the socket.
  ProgramResult r = RunProgram(
      {"true"}, PreloadEnvironment(ProgramBuild::kSystemTool, {{"QN_HWSIM_SOCKET", socket_}}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Both programs used this path, so neither the file of the killed `sleep` nor that of `true` may
  // remain.
  EXPECT_NE(access(socket_.c_str(), F_OK), 0);
}

TEST_F(ControlTest, FieldsParsesKeyValueWords) {
  // Only three of the six words count: `ok` and `plain` have no equals sign, and `=x` has an empty
  // key.
  auto fields = Client::Fields("ok on=512 cycle=2048 us=10000 plain =x");
  EXPECT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields["on"], "512");
  EXPECT_EQ(fields["cycle"], "2048");
  EXPECT_EQ(fields["us"], "10000");
}

TEST_F(ControlTest, InitCommandErrorsAreReportedOnStderr) {
  ProgramResult r = RunProgram(
      {"true"},
      PreloadEnvironment(ProgramBuild::kSystemTool, {{"QN_HWSIM_INIT", "ping; bogus-command 1"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("bogus-command"), std::string::npos) << r.err;
  // The accepted command before the bad one must not be reported, and the bad one leaves the
  // program's own exit status at 0.
  EXPECT_EQ(r.err.find("'ping'"), std::string::npos) << r.err;
}

TEST_F(ControlTest, CtlSendsArgumentsAndStdinLines) {
  auto host = StartHost();
  { Client wait(socket_); }
  std::vector<std::string> env = PreloadEnvironment(ProgramBuild::kSystemTool, {});
  std::vector<std::string> plain;
  for (const std::string& e : env) {
    // The control program is run here as a plain client, so the preload is taken out of its
    // environment.
    if (e.rfind("LD_PRELOAD=", 0) != 0)
      plain.push_back(e);
  }
  ProgramResult ok = RunProgram({CtlProgramPath(), "-s", socket_, "ping"}, plain);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ok pong\n");
  ProgramResult bad = RunProgram({CtlProgramPath(), "-s", socket_, "bogus"}, plain);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "error unknown command bogus\n");

  // Added only now, because the two runs above name the socket with -s and the piped run has to
  // find it in the environment.
  plain.push_back("QN_HWSIM_SOCKET=" + socket_);
  std::string script = dir_ + "/commands";
  std::ofstream(script) << "ping\n\nbogus\nping\n";
  // `sh -c` hands the words after the script over as $0 and $1, so neither path needs quoting into
  // the script. The blank input line gives no reply, and the bad command sets status 1 without
  // stopping the ping after it.
  ProgramResult piped =
      RunProgram({"sh", "-c", "\"$0\" < \"$1\"", CtlProgramPath(), script}, plain);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "ok pong\nerror unknown command bogus\nok pong\n");
}

TEST_F(ControlTest, CtlWithoutSocketIsMisuse) {
  // With an empty environment and no -s there is no socket to use; status 2 keeps this apart from
  // the 1 of an error reply.
  std::vector<std::string> env;
  ProgramResult r = RunProgram({CtlProgramPath(), "ping"}, env);
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace qnhwsim
