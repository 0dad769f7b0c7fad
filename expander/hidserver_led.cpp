// HidServer's LED modes: steady colours on/off or by the expander's PWM, off, and the LED shown
// again on a new expander.
#include "expander/hidserver.h"

#include <iostream>

#include "bus/buserrors.h"
#include "log/log.h"

namespace {

namespace board = qn::boards::expander_board;

bool FullOrZero(uint8_t value) {
  return value == 0 || value == 255;
}

}  // namespace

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
