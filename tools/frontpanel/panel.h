// The front panel's behaviour: keys to button presses, timers, signals and measurements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board.h"
#include "hidsignal.h"
#include "panelstate.h"
#include "simlink.h"

namespace qn::panel {

// Lives on the panel's one thread; every operation is called from its loop.
class Panel {
 public:
  Panel(std::unique_ptr<Board> board, const std::string& socket, const std::string& bus,
        std::string logFile);

  // A key typed at nowMs (monotonic milliseconds); false when it asks the panel to quit.
  bool OnKey(char key, int64_t nowMs);
  // Releases taps that are due, keeps the simulator connected, measures the LED, reads the log.
  void OnTimer(int64_t nowMs);
  void OnSignal(const qn::tools::HidSignal& signal);
  void OnDaemon(const std::string& owner);
  // An LED request the daemon took, as the bus monitor saw it.
  void OnRequest(const LedRequest& request);
  // The bus monitor is off: why requests are not shown.
  void OnRequestsUnknown(const std::string& why);

  // When OnTimer wants to run next.
  int64_t NextTimerMs() const;
  const PanelState& State() const { return state_; }

 private:
  void SetButton(size_t index, bool down, int64_t nowMs);
  void ReleaseAll(int64_t nowMs);
  void ReadLog();

  std::unique_ptr<Board> board_;
  SimLink link_;
  std::string logFile_;
  PanelState state_;
  bool wasConnected_ = false;
  int64_t nextMeasureMs_ = 0;
  int64_t nextLogMs_ = 0;
};

}  // namespace qn::panel
