// HidServer's LED requests: steady colour, off, and the pulse its worker runs step by step.
#include <iostream>

#include "bus/buserrors.h"
#include "bus/pulseinterval.h"
#include "hidserver.h"
#include "ledpulse.h"
#include "log/log.h"

namespace {

// How long a worker told to stop waits before it looks again (it never spins).
constexpr std::chrono::milliseconds kHaltRecheck(1);

}  // namespace

void HidServer::SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) {
  qn::bus::RunBusMethod("SetColor", [&] {
    std::clog << kLogDebug << "Got color request: RGB(" << unsigned{r} << "," << unsigned{g} << ","
              << unsigned{b} << ") - " << std::endl;
    StopPulse();
    rgbLed->SetColor(r, g, b);
  });
}

void HidServer::ClearColor() {
  qn::bus::RunBusMethod("ClearColor", [&] { ClearLed(); });
}

void HidServer::PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                           const double& interval) {
  qn::bus::RunBusMethod("PulseColor", [&] {
    qn::bus::CheckPulseInterval(interval);
    const PulseShape shape = PulseShapeFor(interval);
    {
      qn::MutexLocker lock(pulseMutex);
      pulseR = r;
      pulseG = g;
      pulseB = b;
      pulseDirUp = true;
      pulseMin = 0;
      pulseI = 0;
      pulseSteps = shape.steps;
      pulseTime = shape.timeUs;
      pulseRestart = true;
    }
    pulseWake.notify_all();
    std::clog << kLogDebug << "Got pulse color request: RGB(" << unsigned{r} << "," << unsigned{g}
              << "," << unsigned{b} << ")" << std::endl;
    // A running worker goes on with the new set, from its step 0; otherwise one starts.
    ThreadStart();
  });
}

void HidServer::ClearLed() {
  std::clog << kLogDebug << "Clearing color" << std::endl;
  StopPulse();
  if (rgbLed != nullptr)
    rgbLed->SetColor(0, 0, 0);
}

void HidServer::ThreadLoop() {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  {
    qn::MutexLocker lock(pulseMutex);
    if (pulseHalt) {
      pulseWake.wait_for(lock, kHaltRecheck,
                         [this]() QN_REQUIRES(pulseMutex) { return !pulseHalt; });
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (pulseRestart) {
      pulseRestart = false;
      pulseStepEnd = now;
    }
    r = PulseLevel(pulseR, pulseI, pulseSteps);
    g = PulseLevel(pulseG, pulseI, pulseSteps);
    b = PulseLevel(pulseB, pulseI, pulseSteps);
    if (pulseDirUp) {
      if (++pulseI >= pulseSteps)
        pulseDirUp = false;
    } else {
      if (--pulseI <= pulseMin)
        pulseDirUp = true;
    }
    // Steps are timed from the pulse's start, so the period stays `interval` however long the
    // LED write takes; a worker that fell a whole step behind starts its clock again.
    const std::chrono::microseconds step(pulseTime);
    pulseStepEnd += step;
    if (pulseStepEnd + step < now)
      pulseStepEnd = now + step;
  }
  rgbLed->SetColor(r, g, b);
  qn::MutexLocker lock(pulseMutex);
  pulseWake.wait_until(lock, pulseStepEnd,
                       [this]() QN_REQUIRES(pulseMutex) { return pulseRestart || pulseHalt; });
}
