// Fixture for the front panel end to end: the daemon under the simulator on a private bus, and
// the panel in a tmux terminal of its own.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "hidserverfixture.h"
#include "tmuxsession.h"
#include "toolrun.h"

namespace qn::e2e {

class PanelFixture : public HidServerFixture {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available())
      GTEST_SKIP() << "tmux is not installed (scripts/deps installs it)";
    HidServerFixture::SetUp();
  }

  void TearDown() override {
    tmux.reset();
    if (bus)
      HidServerFixture::TearDown();
  }

  std::string SimSocket() const { return scratch.Path() + "/hwsim.sock"; }
  std::string StatusFile() const { return scratch.Path() + "/status"; }
  std::string ErrFile() const { return scratch.Path() + "/panel.err"; }

  // Runs command in the terminal; its exit status lands in StatusFile(), its standard error
  // in ErrFile().
  void StartInTerminal(const std::string& command, int columns = 100, int rows = 45) {
    tmux = std::make_unique<TmuxSession>(
        scratch.Path(), command + " 2>" + ErrFile() + "; echo $? >" + StatusFile(), columns, rows);
  }

  void StartPanel(const std::string& board, int columns = 100, int rows = 45) {
    StartInTerminal(FrontPanelProgram() + " --board " + board + " --socket " + SimSocket() +
                        " --address " + bus->Address(),
                    columns, rows);
  }

  // The exit status the command wrote, or -1 when it did not end in time.
  int WaitForStatus(Timeout timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::ifstream file(StatusFile());
      int status = -1;
      if (file >> status)
        return status;
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string ErrText() const {
    std::ifstream file(ErrFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The command ended with status 0 and printed no sanitizer report.
  void ExpectCleanExit() {
    EXPECT_EQ(WaitForStatus(), 0) << ErrText() << "\n" << tmux->Screen();
    const std::string err = ErrText();
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "WARNING: ThreadSanitizer", "runtime error:"})
      EXPECT_EQ(err.find(marker), std::string::npos) << err;
  }

  ScratchDir scratch;
  std::unique_ptr<TmuxSession> tmux;
};

}  // namespace qn::e2e
