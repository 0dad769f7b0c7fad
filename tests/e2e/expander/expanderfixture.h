// Test fixture: on the root fixture's bus and client, a syslog socket and qn-hid-server-expander
// on the simulator's MCP23017.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boards.h"
#include "boardtest.h"
#include "busclient.h"
#include "childprocess.h"
#include "hidnames.h"
#include "hwsim_client.h"
#include "privatebus.h"
#include "programs.h"
#include "scratchdir.h"
#include "syslogsink.h"

namespace qn::e2e {

inline constexpr const char* kExpanderBanner = "Quorrin HID Server 0.1 starting...";
inline constexpr const char* kExpanderServing =
    "Initialization complete, listening to HID requests.";
inline constexpr const char* kOpeningPinLine = "Opening GPIO pin 4 for interrupt listening";
inline constexpr const char* kOpeningExpanderLine =
    "Opening MCP23017 IO expander on I2C address 32";
inline constexpr const char* kEnablingLine = "Enabling interrupts on IO Expander";
inline constexpr const char* kListenerLine = "Starting interrupt listener on GPIO pin 4";
inline constexpr const char* kInitialReadLine =
    "Performing initial read of IO Expander values to clear any pending interrupts and "
    "initialize Jack state";

// The LED pins and the jack sense of the front panel (harness/boards.h).
using expander_board::kBluePin;
using expander_board::kGreenPin;
using expander_board::kJackPin;
using expander_board::kLedMask;
using expander_board::kRedPin;

// Everything is stopped in TearDown (and by the members' destructors), also after a failure.
class ExpanderFixture : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program; `init` are simulator commands run before main (QN_HWSIM_INIT).
  ChildProcess& Start(const std::string& init = "");
  // Starts it and waits for the serving line and the name.
  ChildProcess& StartServing(const std::string& init = "");
  int StopWith(ChildProcess& process, int sig);

  // The simulator of the started program.
  qnhwsim::Client& Hwsim();
  // A command that must succeed; its reply.
  std::string Sim(const std::string& command);
  // One numeric field of a command's reply.
  unsigned long SimField(const std::string& command, const std::string& field);
  // Presses (true) or releases a front-panel button (pin 10: plugs the jack in or out).
  void Press(unsigned pin, bool down);
  // Waits until the expander's INT is back at rest (the daemon has read the interrupt): the
  // chip records no change while an interrupt is pending.
  void WaitIntAtRest();
  // Press, then WaitIntAtRest.
  void PressRead(unsigned pin, bool down);

  // Signals of the HID interface, collected from the start.
  void ExpectSignals(const std::vector<std::string>& expected, const char* where);
  // "Member" or "Member:arg" of each collected signal.
  std::vector<std::string> SignalTexts();
  // Waits until `count` signals arrived since the start.
  bool WaitSignals(size_t count);

  std::unique_ptr<SyslogSink> syslog;
  std::unique_ptr<ScratchDir> simDir;
  std::string simSocket;
  std::string reportPath;
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<qnhwsim::Client> sim;
};

}  // namespace qn::e2e
