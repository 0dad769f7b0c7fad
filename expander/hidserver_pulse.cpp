// HidServer's pulse: PulseColor and the worker that steps the LED from dark to the colour and
// back.
#include "expander/hidserver.h"

#include <iostream>

#include "boards/expander_board.h"
#include "bus/buserrors.h"
#include "bus/pulseinterval.h"
#include "log/log.h"

namespace {

namespace board = qn::boards::expander_board;

// A full pulse (dark, colour, dark) is twice the steps up.
constexpr double kPulseStepsPerCycle = 64;
constexpr double kMicrosecondsPerSecond = 1000000;

}  // namespace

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
      pulseRestart = ThreadRunning();
      pulseStepEnd = std::chrono::steady_clock::now();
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
  pulseStepEnd += std::chrono::microseconds(pulseTime.load());
  pulseWake.wait_until(lock, pulseStepEnd,
                       [this]() QN_REQUIRES(pulseMutex) { return pulseRestart || pulseHalt; });
  if (pulseRestart) {
    pulseRestart = false;
    pulseStepEnd = std::chrono::steady_clock::now();
  }
}
