// The server object of the expander board build: interrupt decoding, press timing, the listener
// restart, the jack and the LED.
#include "expander/hidserver.h"

#include <time.h>

#include <bitset>
#include <iostream>

#include "boards/expander_board.h"
#include "bus/buserrors.h"
#include "bus/busnames.h"
#include "bus/pulseinterval.h"
#include "exception/baseexceptions.h"
#include "log/log.h"

namespace {

namespace board = qn::boards::expander_board;

constexpr uint16_t kJackKey = qn::boards::PinBit(board::kJackPin);
constexpr uint8_t kPulseSteps = 32;  // dark to full colour
constexpr double kPulseStepsPerCycle = 64;
constexpr double kMicrosecondsPerSecond = 1000000;

bool FullOrZero(uint8_t value) {
  return value == 0 || value == 255;
}

}  // namespace

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

HidServer::HidServer(DBus::Connection& connection)
    : QueuedObjectAdaptor(connection, qn::bus::kObjectPath) {
  btnTimer = new ButtonTimer<uint16_t>(board::kShortPressMinMs, board::kLongPressMs);
  onShortPressConnection =
      btnTimer->onShortPress.connect([this](uint16_t keycode) { onShortPress(keycode); });
  onLongPressConnection =
      btnTimer->onLongPress.connect([this](uint16_t keycode) { onLongPress(keycode); });
  onValidatePressConnection = btnTimer->onValidatePress.connect(
      [this](uint16_t keycode) { return onValidatePress(keycode); });

  std::clog << kLogInfo << "Quorrin HID Server 0.1"
            << " starting..." << std::endl;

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

bool HidServer::PlugIn(uint16_t value) {
  return (value & kJackKey) != 0;
}

void HidServer::onInterrupt(qn::mcp23017::GpioPin* /*sender*/, GpioEdge edge, bool /*pinval*/) {
  if (edge != GpioEdge::Falling) {
    return;
  }
  qn::MutexLocker inputs(inputMutex);
  Mcp23017::Interrupt irq;
  {
    qn::MutexLocker lock(hardwareMutex);
    if (mcp == nullptr) {
      return;
    }
    irq = mcp->TakeInterrupt();
  }
  supervisor->ReportWorking();
  const uint16_t intf = irq.flags;
  const uint16_t intcap = irq.captured;
  if (noiseTimeout != 0 && now_ms() < noiseTimeout) {
    reportedInputs = irq.after & board::kInputPins;  // changes in the hold-off are not reported
    return;
  }
  noiseTimeout = 0;
  const size_t bitcount = std::bitset<16>(intf).count();
  if (bitcount == 0 || bitcount >= board::kNoisePinCount) {
    std::clog << kLogDebug << "!!! Input Noise !!! (Timeout: " << board::kNoiseHoldOffMs << "ms)"
              << std::endl;
    noiseTimeout = now_ms() + board::kNoiseHoldOffMs;
    reportedInputs = irq.after & board::kInputPins;
    return;
  }
  for (unsigned i = 0; i < 16; ++i) {
    const auto keycode = static_cast<uint16_t>(1u << i);
    // A flagged pin whose capture is what was reported last: an edge already reported, by the
    // reconciliation of an earlier interrupt.
    if ((intf & keycode) != 0 && ((intcap ^ reportedInputs) & keycode) != 0) {
      ReportInput(keycode, (intcap & keycode) != 0);
    }
  }
  // Changes the flags cannot show: the chip records none while its interrupt is pending.
  const uint16_t unseen = (irq.after ^ reportedInputs) & board::kInterruptPins;
  for (unsigned i = 0; i < 16; ++i) {
    const auto keycode = static_cast<uint16_t>(1u << i);
    if ((unseen & keycode) != 0) {
      ReportInput(keycode, (irq.after & keycode) != 0);
    }
  }
}

void HidServer::ReportInput(uint16_t keycode, bool down) {
  reportedInputs = down ? static_cast<uint16_t>(reportedInputs | keycode)
                        : static_cast<uint16_t>(reportedInputs & ~keycode);
  if (down) {
    keyDown(keycode);
    if (keycode == kJackKey) {
      std::clog << kLogDebug << "Jacked IN " << std::endl;
    } else {
      std::clog << kLogDebug << "Button down : " << getBtnName(keycode) << std::endl;
    }
  } else {
    keyUp(keycode);
    if (keycode == kJackKey) {
      std::clog << kLogDebug << "Jacked OUT " << std::endl;
    } else {
      std::clog << kLogDebug << "Button up   : " << getBtnName(keycode) << std::endl;
    }
  }
}

void HidServer::onInterruptError(Thread* sender, ThreadException x) {
  // A pin already replaced needs no restart; the supervisor lives until every pin is gone.
  if (sender == nullptr || sender != listeningPin.load()) {
    return;
  }
  supervisor->ReportFailure(x.what());
}

void HidServer::RestartListener(bool logProgress, bool sendJack) {
  qn::MutexLocker lock(restartMutex);
  if (stopping) {
    return;
  }
  {
    qn::MutexLocker hardware(hardwareMutex);
    delete mcp;
    mcp = nullptr;
  }
  // The failed pin's worker has ended its loop and only returns from its report.
  RetirePin();
  initHardware(logProgress, sendJack);
  qn::MutexLocker hardware(hardwareMutex);
  RestoreLed();
}

void HidServer::GiveUpListener() {
  listenerGaveUp = true;
  DBus::default_dispatcher->leave();
}

void HidServer::keyDown(uint16_t keycode) {
  if (keycode == kJackKey) {
    JackIn();
    return;
  }
  ButtonDown(getBtnName(keycode));
  btnTimer->RegisterPress(keycode);
}

void HidServer::keyUp(uint16_t keycode) {
  if (keycode == kJackKey) {
    JackOut();
    return;
  }
  ButtonUp(getBtnName(keycode));
  btnTimer->RegisterRelease(keycode);
}

void HidServer::onShortPress(uint16_t keycode) {
  ButtonPress(getBtnName(keycode));
  std::clog << kLogDebug << "SHORT PRESS : " << getBtnName(keycode) << std::endl;
}

void HidServer::onLongPress(uint16_t keycode) {
  ButtonLongPress(getBtnName(keycode));
  std::clog << kLogDebug << "LONG PRESS  : " << getBtnName(keycode) << std::endl;
}

bool HidServer::onValidatePress(uint16_t keycode) {
  try {
    qn::MutexLocker lock(hardwareMutex);
    return mcp != nullptr && (mcp->getValue() & keycode) != 0;
  } catch (const OperationFailedException& e) {
    // Not reported as a long press; the timer goes on timing the other buttons.
    std::clog << kLogErr << "Error while validating a long press: " << e.what() << std::endl;
    return false;
  }
}

std::string HidServer::getBtnName(uint16_t keycode) {
  for (const qn::boards::ExpanderButton& button : board::kButtons) {
    if (qn::boards::PinBit(button.pin) == keycode) {
      return button.name;
    }
  }
  return keycode == kJackKey ? board::kJackName : board::kNoButtonName;
}

bool HidServer::JackState() {
  bool jacked = false;
  qn::bus::RunBusMethod("JackState", [&] {
    try {
      qn::MutexLocker lock(hardwareMutex);
      jacked = mcp != nullptr && PlugIn(mcp->getValue());
    } catch (const OperationFailedException& e) {
      std::clog << kLogErr << "Error while retrieving Jack State: " << e.what() << std::endl;
      jacked = false;
    }
  });
  return jacked;
}

void HidServer::SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) {
  qn::bus::RunBusMethod("SetColor", [&] {
    const bool onOff = FullOrZero(r) && FullOrZero(g) && FullOrZero(b);
    std::clog << kLogDebug << "Got color request: RGB(" << static_cast<int>(r) << ","
              << static_cast<int>(g) << "," << static_cast<int>(b) << ") - "
              << (onOff ? "Using ON/OFF to produce color" : "Using PWM to produce color")
              << std::endl;
    StopPulse();
    qn::MutexLocker lock(hardwareMutex);
    ledMode = onOff ? LedMode::kOnOff : LedMode::kPwm;
    ledR = r;
    ledG = g;
    ledB = b;
    if (mcp == nullptr) {
      return;
    }
    if (onOff) {
      ShowOnOff(r, g, b);
    } else {
      ShowPwm(r, g, b);
    }
  });
}

void HidServer::ClearColor() {
  qn::bus::RunBusMethod("ClearColor", [&] { ClearLed(); });
}

void HidServer::ClearLed() {
  std::clog << kLogDebug << "Got request to clear colors" << std::endl;
  StopPulse();
  qn::MutexLocker lock(hardwareMutex);
  ledMode = LedMode::kOff;
  if (mcp == nullptr) {
    return;
  }
  ShowOnOff(0, 0, 0);
}

void HidServer::PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                           const double& interval) {
  qn::bus::RunBusMethod("PulseColor", [&] {
    qn::bus::CheckPulseInterval(interval);
    pulseR = r;
    pulseG = g;
    pulseB = b;
    pulseDirUp = true;
    pulseMin = 0;
    pulseI = 0;
    std::clog << kLogDebug << "Got pulse color request: RGB(" << static_cast<int>(r) << ","
              << static_cast<int>(g) << "," << static_cast<int>(b) << ")" << std::endl;
    pulseTime = static_cast<int32_t>(interval * kMicrosecondsPerSecond / kPulseStepsPerCycle);
    {
      // A running worker starts over at once, not after the rest of its present sleep.
      qn::MutexLocker lock(pulseMutex);
      pulseWakeup = ThreadRunning();
      pulseDeadline = std::chrono::steady_clock::now();
    }
    pulseWake.notify_all();
    ThreadStart();
    qn::MutexLocker lock(hardwareMutex);
    ledMode = LedMode::kPulsing;
    if (mcp != nullptr) {
      mcp->PwmStart();
      mcp->RefreshOutputs();  // a missing expander fails the request, as SetColor does
    }
  });
}

void HidServer::ThreadLoop() {
  uint8_t step = pulseI;
  {
    qn::MutexLocker lock(hardwareMutex);
    if (mcp != nullptr) {
      mcp->setPwmLedValue(board::kLedRed, static_cast<uint8_t>(step * pulseR / kPulseSteps));
      mcp->setPwmLedValue(board::kLedGreen, static_cast<uint8_t>(step * pulseG / kPulseSteps));
      mcp->setPwmLedValue(board::kLedBlue, static_cast<uint8_t>(step * pulseB / kPulseSteps));
    }
  }
  // A PulseColor meanwhile has reset the step: keep its reset.
  if (pulseDirUp) {
    const auto next = static_cast<uint8_t>(step + 1);
    if (pulseI.compare_exchange_strong(step, next) && next >= kPulseSteps) {
      pulseDirUp = false;
    }
  } else {
    const auto next = static_cast<uint8_t>(step - 1);
    if (pulseI.compare_exchange_strong(step, next) && next <= pulseMin) {
      pulseDirUp = true;
    }
  }

  qn::MutexLocker lock(pulseMutex);
  pulseDeadline += std::chrono::microseconds(pulseTime.load());
  pulseWake.wait_until(lock, pulseDeadline,
                       [this]() QN_REQUIRES(pulseMutex) { return pulseWakeup || pulseStopping; });
  if (pulseWakeup) {
    pulseWakeup = false;
    pulseDeadline = std::chrono::steady_clock::now();
  }
}

void HidServer::StopPulse() {
  {
    qn::MutexLocker lock(pulseMutex);
    pulseStopping = true;
  }
  pulseWake.notify_all();
  ThreadStop();
  qn::MutexLocker lock(pulseMutex);
  pulseStopping = false;
  pulseWakeup = false;
}

void HidServer::ShowOnOff(uint8_t r, uint8_t g, uint8_t b) {
  mcp->PwmStop();
  mcp->setPin(board::kLedRed, r != 0);
  mcp->setPin(board::kLedGreen, g != 0);
  mcp->setPin(board::kLedBlue, b != 0);
  // Also when no latch changed: a missing expander fails the request as in PWM mode.
  mcp->RefreshOutputs();
}

void HidServer::ShowPwm(uint8_t r, uint8_t g, uint8_t b) {
  mcp->PwmStart();
  mcp->setPwmLedValue(board::kLedRed, r);
  mcp->setPwmLedValue(board::kLedGreen, g);
  mcp->setPwmLedValue(board::kLedBlue, b);
  // The PWM worker writes the levels later: the request learns here whether the chip answers.
  mcp->RefreshOutputs();
}

void HidServer::RestoreLed() {
  if (mcp == nullptr) {
    return;
  }
  switch (ledMode) {
    case LedMode::kOff:
      break;  // the new expander starts dark
    case LedMode::kOnOff:
      ShowOnOff(ledR, ledG, ledB);
      break;
    case LedMode::kPwm:
      ShowPwm(ledR, ledG, ledB);
      break;
    case LedMode::kPulsing: {
      const uint8_t step = pulseI;
      ShowPwm(static_cast<uint8_t>(step * pulseR / kPulseSteps),
              static_cast<uint8_t>(step * pulseG / kPulseSteps),
              static_cast<uint8_t>(step * pulseB / kPulseSteps));
      break;
    }
  }
}
