// HidServer's interrupt decoding: the expander's flagged pins and captures turned into input
// changes, each reported once; noise (too many pins at once) holds reports off for a while.
#include "expander/hidserver.h"

#include <time.h>

#include <bitset>
#include <iostream>

#include "boards/expander_board.h"
#include "log/log.h"

namespace {

namespace board = qn::boards::expander_board;

}  // namespace

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
