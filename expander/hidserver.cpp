// The server object of the expander board build: construction with the hardware, the stop, and
// the opening of the expander and its interrupt pin.
#include "expander/hidserver.h"

#include <iostream>

#include "boards/expander_board.h"
#include "exception/baseexceptions.h"
#include "log/log.h"

namespace {

namespace board = qn::boards::expander_board;

}  // namespace

HidServer::HidServer(DBus::Connection& connection)
    : HidServerBase(connection, this, board::kShortPressMinMs, board::kLongPressMs, "0.1") {
  ListenerSupervisor::Actions actions;
  actions.restart = [this](bool logProgress, bool sendJack) {
    RestartListener(logProgress, sendJack);
  };
  actions.giveUp = [this] { GiveUpListener(); };
  supervisor = new ListenerSupervisor(actions);
  {
    qn::MutexLocker lock(restartMutex);
    try {
      supervisor->Start();
      initHardware();
      hardwareReady = true;
    } catch (const std::exception& e) {
      std::clog << kLogCrit << "Fatal error during hardware initialization: " << e.what()
                << std::endl;
      std::clog << "Quitting now... " << std::endl;
    }
  }
  if (hardwareReady) {
    std::clog << kLogInfo << "Initialization complete, listening to HID requests." << std::endl;
  }
}

HidServer::~HidServer() {
  ReleaseHardware();
  std::clog << kLogInfo << "Stopping normally" << std::endl;
}

void HidServer::ReleaseHardware() {
  try {
    ClearLed();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Clearing the LED failed: " << e.what() << std::endl;
  }
  StopPulse();

  // A restart in progress finishes first; none starts after this.
  if (supervisor != nullptr) {
    supervisor->Stop();
  }
  qn::mcp23017::GpioPin* pin = nullptr;
  {
    qn::MutexLocker lock(restartMutex);
    stopping = true;
    listeningPin = nullptr;
    onInterruptErrorConnection.disconnect();
    onInterruptConnection.disconnect();
    pin = intpin;
    intpin = nullptr;
  }
  // Deleted without the lock: its worker may still be inside a slot.
  delete pin;
  delete supervisor;
  supervisor = nullptr;

  onShortPressConnection.disconnect();
  onLongPressConnection.disconnect();
  onValidatePressConnection.disconnect();
  delete btnTimer;
  btnTimer = nullptr;

  qn::MutexLocker lock(hardwareMutex);
  delete mcp;
  mcp = nullptr;
}

bool HidServer::WorkersAlive() {
  if (btnTimer == nullptr || !btnTimer->WorkerAlive())
    return false;
  // A failed listener is the supervisor's to restart, which ends the service when it cannot.
  return supervisor != nullptr && supervisor->WorkerAlive() && !listenerGaveUp;
}

void HidServer::initHardware(bool logProgress, bool sendJack) {
  // The start-up's progress lines, left out of the quiet restarts of a failing stretch.
  const auto progress = [logProgress](const auto&... text) {
    if (logProgress) {
      ((std::clog << kLogInfo) << ... << text) << std::endl;
    }
  };
  HWConfig config;
  progress("Opening GPIO pin ", board::kInterruptLine, " for interrupt listening");
  intpin =
      new qn::mcp23017::GpioPin(board::kInterruptLine, GpioDirection::Input, GpioEdge::Falling);
  config.DISSLEW = false;
  config.INT_MIRROR = true;
  config.INT_ODR = false;
  config.INT_POL = false;
  try {
    progress("Opening MCP23017 IO expander on I2C address ", static_cast<int>(board::kAddress));
    {
      qn::MutexLocker lock(hardwareMutex);
      mcp = new Mcp23017(board::kAddress, board::kInputPins, board::kInputPins, board::kInputPins,
                         config, true);
    }
    try {
      progress("Enabling interrupts on IO Expander");
      {
        qn::MutexLocker lock(hardwareMutex);
        mcp->IntConfig(0, 0, board::kInterruptPins);
      }
      progress("Starting interrupt listener on GPIO pin ", board::kInterruptLine);
      onInterruptErrorConnection.disconnect();
      onInterruptConnection.disconnect();
      onInterruptErrorConnection = intpin->onThreadError.connect(
          [this](Thread* sender, ThreadException x) { onInterruptError(sender, x); });
      onInterruptConnection =
          intpin->onChange.connect([this](qn::mcp23017::GpioPin* sender, GpioEdge edge,
                                          bool value) { onInterrupt(sender, edge, value); });
      listeningPin = intpin;
      intpin->InterruptStart();

      progress(
          "Performing initial read of IO Expander values to clear any pending interrupts and "
          "initialize Jack state");
      {
        qn::MutexLocker inputs(inputMutex);
        uint16_t value = 0;
        {
          qn::MutexLocker lock(hardwareMutex);
          value = mcp->getValue();
          // Pending before the line was requested: no edge comes for them, and the value holds
          // what they changed.
          mcp->DropInterrupts();
        }
        const bool jackChanged = PlugIn(value) != PlugIn(reportedInputs);
        reportedInputs = value & board::kInputPins;
        if (sendJack || jackChanged) {
          if (PlugIn(value)) {
            JackIn();
          } else {
            JackOut();
          }
        }
      }
      qn::MutexLocker lock(hardwareMutex);
      mcp->setPwmState(board::kLedRed, true);
      mcp->setPwmState(board::kLedGreen, true);
      mcp->setPwmState(board::kLedBlue, true);
    } catch (const OperationFailedException& e) {
      {
        qn::MutexLocker lock(hardwareMutex);
        delete mcp;
        mcp = nullptr;
      }
      throw OperationFailedException(e);
    }
  } catch (const OperationFailedException& e) {
    RetirePin();
    throw OperationFailedException(e);
  }
}

void HidServer::RetirePin() {
  listeningPin = nullptr;
  onInterruptErrorConnection.disconnect();
  onInterruptConnection.disconnect();
  // Its worker never waits for restartMutex, so it can be joined under it.
  delete intpin;
  intpin = nullptr;
}
