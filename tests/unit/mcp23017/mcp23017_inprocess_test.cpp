// The MCP23017 driver and the interrupt pin against the simulator linked into this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/device.h"
#include "exception/baseexceptions.h"
#include "gpio/gpio_input.h"
#include "hwsim_client.h"
#include "mcp23017/bus_arbiter.h"
#include "mcp23017/interrupt_pin.h"
#include "mcp23017/mcp23017.h"

namespace {

using qnhwsim::RunCommand;

// Exercises the MCP23017 driver, the bus arbiter and the interrupt pin inside one process with the
// simulator. RunCommand() plays the outside world: it sets inputs, injects bus faults and reads
// registers and transfer counts, so a test can compare what the driver was asked with what reached
// the chip. The simulated chip and its counters are shared by the tests, which is why the fixture
// resets the chip before each one and why transfers are compared with an earlier reading and not
// with fixed totals. The PWM and interrupt tests also involve worker threads, so they wait or poll
// before they check.
unsigned long Field(const std::string& command, const std::string& field) {
  return std::stoul(qnhwsim::Client::Fields(RunCommand(command)).at(field), nullptr, 0);
}

std::string Register(const std::string& name) {
  return qnhwsim::Client::Fields(RunCommand("mcp-regs")).at(name);
}

HWConfig FrontPanelConfig() {
  HWConfig config;
  config.INT_MIRROR = true;
  return config;
}

class Mcp23017Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fault injected by an earlier test would otherwise still hit this test's transfers.
    RunCommand("i2c-fault none");
    RunCommand("mcp-input A z");
    RunCommand("mcp-input B z");
    RunCommand("mcp-reset");
  }
  std::unique_ptr<Mcp23017> Open(bool resetOutputs = true) {
    // 0x0FFF covers pins 0 to 11, which leaves 12 to 15 as outputs. Split over the ports it is
    // 0xff for A and 0x0f for B.
    return std::make_unique<Mcp23017>(0x20, 0x0FFF, 0x0FFF, 0x0FFF, FrontPanelConfig(),
                                      resetOutputs);
  }
};

TEST_F(Mcp23017Test, OpensWithTheRequestedDirectionsPullUpsInversionAndIocon) {
  RunCommand("mcp-write 0x15 0x70");  // a latch left on by an earlier run
  auto chip = Open();
  const std::map<std::string, std::string> expected = {
      {"IODIRA", "0xff"}, {"IODIRB", "0x0f"}, {"IPOLA", "0xff"},    {"IPOLB", "0x0f"},
      {"GPPUA", "0xff"},  {"GPPUB", "0x0f"},  {"GPINTENA", "0x00"}, {"GPINTENB", "0x00"},
      {"IOCON", "0x40"},  {"OLATA", "0x00"},  {"OLATB", "0x00"}};
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(Register(name), value) << name;
  }
}

TEST_F(Mcp23017Test, WithoutResetTheLatchesKeepTheirValue) {
  RunCommand("mcp-write 0x15 0x50");
  auto chip = Open(false);
  EXPECT_EQ(Register("OLATB"), "0x50");
  chip->setPin(13, true);
  // 0x50 on port B is pins 12 and 14, or 0x5000 as a word. Adding pin 13 gives 0x7000, while a
  // shadow that started at 0 would have written 0x2000 and switched the other two off.
  EXPECT_EQ(Field("mcp-output", "olat"), 0x7000u) << "the shadow started from the chip";
}

TEST_F(Mcp23017Test, InterruptRegistersAndValuesAreWordsOfBothPorts) {
  auto chip = Open();
  // 0x07FF enables pins 0 to 10: all of port A and the low three bits of port B.
  chip->IntConfig(0, 0, 0x07FF);
  EXPECT_EQ(Register("GPINTENA"), "0xff");
  EXPECT_EQ(Register("GPINTENB"), "0x07");
  RunCommand("mcp-press 9 1");
  EXPECT_EQ(chip->getIntF(), 0x0200);
  // The interrupt output is active low here, so 0 means still pending. Reading the captured value
  // is what releases it, as the next two checks show.
  EXPECT_EQ(Field("mcp-int", "inta"), 0u) << "reading INTF does not clear";
  EXPECT_EQ(chip->getIntCap(), 0x0200);
  EXPECT_EQ(Field("mcp-int", "inta"), 1u);
  chip->setPin(12, true);
  // The pressed pin 9 gives 0x0200 and the latched pin 12 gives 0x1000, together 0x1200.
  EXPECT_EQ(chip->getValue(), 0x1200) << "inputs through their inversion, outputs as latched";
}

TEST_F(Mcp23017Test, SetPinWritesOnlyChangesAndRefusesInputs) {
  auto chip = Open();
  const unsigned long before = Field("i2c-stats", "transfers");
  chip->setPin(14, true);
  chip->setPin(14, true);
  // The second call asks for the level the latch already has, so it costs no transfer.
  EXPECT_EQ(Field("i2c-stats", "transfers"), before + 1);
  EXPECT_EQ(Field("mcp-output", "olat"), 0x4000u);
  EXPECT_THROW(chip->setPin(3, true), OperationFailedException);
  // Pins are numbered 0 to 15, so 16 is just past the end.
  EXPECT_THROW(chip->setPwmState(16, true), OperationFailedException);
  // Pin 12 is an output, but setPwmState() was never called for it.
  EXPECT_THROW(chip->setPwmLedValue(12, 10), OperationFailedException) << "not set up for PWM";
}

TEST_F(Mcp23017Test, PwmStopReturnsToTheSteadyLevelsAndLeavesTheBusAlone) {
  auto chip = Open();
  for (uint8_t pin : {12, 13, 14}) {
    chip->setPwmState(pin, true);
  }
  chip->setPin(12, true);
  chip->PwmStart();
  chip->PwmStart();  // harmless
  chip->setPwmLedValue(12, 0);
  // About half brightness makes this pin switch within each cycle, which keeps the bus busy.
  // Levels of 0 and 255 alone would need no repeated writes.
  chip->setPwmLedValue(13, 128);
  chip->setPin(14, true);  // a steady level for later: PWM drives the pin now
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(Field("i2c-stats", "transfers"), 10u);
  chip->PwmStop();
  // Pins 12 and 14 were given steady levels, one before the start and one during PWM, and 0x1000 +
  // 0x4000 = 0x5000. Pin 13 never got one and ends low.
  EXPECT_EQ(Field("mcp-output", "olat"), 0x5000u);
  // Counted only after the stop, so any later transfer must come from a worker that is still
  // running.
  const unsigned long after = Field("i2c-stats", "transfers");
  chip->PwmStop();  // harmless
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Field("i2c-stats", "transfers"), after);
}

TEST_F(Mcp23017Test, SteadyPwmLevelsCostOneWriteAndThenNothing) {
  auto chip = Open();
  chip->setPwmState(12, true);
  // 255 fills every slot of the cycle, so after the first write there is no edge left to send.
  chip->setPwmLedValue(12, 255);
  const unsigned long before = Field("i2c-stats", "transfers");
  chip->PwmStart();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Field("i2c-stats", "transfers"), before + 1);
  EXPECT_EQ(Field("mcp-output", "olat"), 0x1000u);
}

TEST_F(Mcp23017Test, FailuresThrowWithTheSystemsText) {
  RunCommand("i2c-fault nodevice");
  try {
    Open();
    FAIL() << "opened without a device";
  } catch (const OperationFailedException& e) {
    EXPECT_STREQ(e.what(),
                 "OperationFailedException - Write failed on /dev/i2c-1 at I2C address 0x20: No "
                 "such device or address");
  }
  RunCommand("i2c-fault none");
  auto chip = Open();
  RunCommand("i2c-fault fail-next 1");
  // Just one transfer is set to fail, so the second call shows that the same object keeps working
  // after an error.
  EXPECT_THROW(chip->getValue(), OperationFailedException);
  EXPECT_NO_THROW(chip->getValue());
}

// Four threads read and write while the PWM worker runs: every transaction stays whole.
TEST_F(Mcp23017Test, TransactionsOfManyThreadsAndThePwmAreSerialised) {
  auto chip = Open();
  chip->IntConfig(0, 0, 0x07FF);
  RunCommand("mcp-input A 0x5A");  // pins read inverted: 0xA5
  for (uint8_t pin : {12, 13}) {
    chip->setPwmState(pin, true);
  }
  chip->setPwmLedValue(12, 100);
  chip->setPwmLedValue(13, 200);
  chip->PwmStart();
  const unsigned long failedBefore = Field("i2c-stats", "failed");
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Only port A is compared, since the PWM and pin 15 keep changing port B. 0x5A inverted is
        // 0xA5, so another value means that a transaction was mixed with someone else's.
        if ((chip->getValue() & 0x00FF) != 0xA5) {
          ++bad;
        }
        // One thread changes pin 15 and another a PWM level, while all four read values and
        // captures. Reads thus meet latch writes from both setPin() and the PWM worker.
        if (t == 0) {
          chip->setPin(15, (i & 1) != 0);
        }
        if (t == 1) {
          chip->setPwmLedValue(12, static_cast<uint8_t>(i));
        }
        (void)chip->getIntCap();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  chip->PwmStop();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Field("i2c-stats", "failed"), failedBefore);
}

TEST(BusArbiterTest, AnUrgentWaiterGoesBeforeAnEarlierBackgroundOne) {
  BusArbiter bus;
  std::vector<char> order;
  qn::Mutex orderMutex;
  // The test thread holds the bus itself, so both other threads have to queue up.
  bus.AcquireBackground();
  std::thread background([&] {
    BusHold hold(bus, BusHold::Priority::kBackground);
    // Taken while the bus is held, so the letters are stored in the order in which the bus was
    // granted.
    qn::MutexLocker lock(orderMutex);
    order.push_back('b');
  });
  // Gives the background thread time to be waiting before the urgent one starts. Without the pause
  // the order of arrival would be left to chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread urgent([&] {
    BusHold hold(bus, BusHold::Priority::kUrgent);
    qn::MutexLocker lock(orderMutex);
    order.push_back('u');
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bus.Release();
  background.join();
  urgent.join();
  EXPECT_EQ(order, (std::vector<char>{'u', 'b'}));
}

TEST(InterruptPinTest, ReportsFallingEdgesOnItsWorkerAndHoldsTheLine) {
  // The line starts high, so that the first drive to low is a real falling edge.
  qnhwsim::DriveGpioInput(21, true);
  qn::mcp23017::GpioPin pin(21, GpioDirection::Input, GpioEdge::Falling);
  EXPECT_THROW(qn::mcp23017::GpioPin(21, GpioDirection::Input, GpioEdge::Falling),
               OperationFailedException)
      << "the line is held";
  std::atomic<int> falls{0};
  std::atomic<int> others{0};
  // The slot runs on the pin's worker, hence the atomic counters. A call counts as a fall only if
  // the edge and the level agree; anything else goes to the others.
  pin.onChange.connect([&](qn::mcp23017::GpioPin*, GpioEdge edge, bool value) {
    (edge == GpioEdge::Falling && !value ? falls : others)++;
  });
  // Started after the slot is connected, so that no fall is reported before anyone listens.
  pin.InterruptStart();
  // Three pulses make six edges, of which only the three falls may arrive.
  for (int i = 0; i < 3; ++i) {
    qnhwsim::DriveGpioInput(21, false);
    qnhwsim::DriveGpioInput(21, true);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (falls < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(falls.load(), 3);
  EXPECT_EQ(others.load(), 0) << "rising edges are not requested";
}

TEST(InterruptPinTest, RefusesAnythingButAnInputWithEdges) {
  EXPECT_THROW(qn::mcp23017::GpioPin(22, GpioDirection::Output, GpioEdge::Falling),
               OperationFailedException);
  EXPECT_THROW(qn::mcp23017::GpioPin(22, GpioDirection::Input, GpioEdge::None),
               OperationFailedException);
}

}  // namespace
