// The front panel's behaviour: keys to button presses, timers, signals and measurements.
#include "panel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <utility>

namespace qn::panel {

namespace {

// Well above both boards' shortest press (10 ms, 25 ms on the expander) and far below a long
// press.
constexpr int64_t kTapMs = 200;
// The LED is measured 25 times a second, so a pulse is seen as it fades.
constexpr int64_t kMeasureEveryMs = 40;
// The log has its own, slower timer, as each reading opens the file again.
constexpr int64_t kLogEveryMs = 250;
// The last bytes of the log that hold its last lines.
constexpr std::streamoff kLogTail = 4096;

// Wall-clock time, for display beside a signal only; the timers use monotonic milliseconds.
std::string LocalClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", parts.tm_hour, parts.tm_min,
                parts.tm_sec, now.tv_nsec / 1000000);
  return text;
}

}  // namespace

Panel::Panel(std::unique_ptr<Board> board, const std::string& socket, const std::string& bus,
             std::string logFile)
    : board_(std::move(board)), link_(socket), logFile_(std::move(logFile)) {
  state_.title = board_->Title();
  state_.program = board_->Program();
  state_.bus = bus;
  state_.socket = socket;
  state_.buttons = board_->Buttons();
  // buttonStates runs parallel to buttons: one index serves both throughout this class.
  state_.buttonStates.resize(state_.buttons.size());
  state_.hasJack = board_->HasJack();
  state_.simulatorError = "not connected yet";
}

bool Panel::OnKey(char key, int64_t nowMs) {
  state_.nowMs = nowMs;
  // 3 is the byte of Ctrl-C, for when the terminal delivers it as input rather than as a signal.
  if (key == 'q' || key == 'Q' || key == 3)
    return false;
  if (key == ' ') {
    ReleaseAll(nowMs);
    state_.status = "let go of every button";
    return true;
  }
  // On a board without a jack, j goes on to the button keys like other letters.
  if ((key == 'j' || key == 'J') && state_.hasJack) {
    const bool in = !state_.jackIn;
    // jackIn follows only an accepted command, so a refused one can simply be tried again.
    if (board_->SetJack(link_, in)) {
      state_.jackIn = in;
      state_.status = in ? "jack: plugged in" : "jack: plug pulled out";
    } else {
      state_.status = "jack: the simulator did not take it";
    }
    return true;
  }
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
  // Only an upper-case letter differs from its lower-case form, so digits and punctuation never
  // hold.
  const bool hold = lower != key;
  for (size_t i = 0; i < state_.buttons.size(); ++i) {
    if (state_.buttons[i].key != lower)
      continue;
    // SetButton returns nothing; b refers to the state it changes, so b.down tells afterwards
    // whether the simulator took the command.
    ButtonState& b = state_.buttonStates[i];
    const std::string& name = state_.buttons[i].name;
    if (hold) {
      if (b.held) {
        SetButton(i, false, nowMs);
        if (!b.down)
          state_.status = name + " let go";
      } else {
        // No second press is sent, and downSinceMs keeps the start of the tap.
        if (b.down)
          b.releaseAtMs = 0;  // a tap still down becomes a hold
        else
          SetButton(i, true, nowMs);
        if (b.down) {
          b.held = true;
          state_.status = name + " held down (SHIFT+" + lower + " lets go)";
        }
      }
    } else if (b.held) {
      // A tap neither releases a held button nor, in the next branch, prolongs one that is already
      // down.
      state_.status = name + " is held: SHIFT+" + lower + " lets go";
    } else if (!b.down) {
      SetButton(i, true, nowMs);
      if (b.down) {
        // Set after SetButton, which clears it: a tap at 1000 ms is due for release at 1200.
        b.releaseAtMs = nowMs + kTapMs;
        state_.status = name + " tapped";
      }
    }
    return true;
  }
  if (std::isprint(static_cast<unsigned char>(key)))
    state_.status = std::string("no button on the key '") + key + "'";
  return true;
}

// The one place where a button's state follows the simulator: a refused command leaves down, held
// and releaseAtMs as they were. On success both held and the release time are cleared, so callers
// set them afterwards.
void Panel::SetButton(size_t index, bool down, int64_t nowMs) {
  ButtonState& b = state_.buttonStates[index];
  if (!board_->SetButton(link_, state_.buttons[index], down)) {
    state_.status = state_.buttons[index].name + ": the simulator did not take it";
    return;
  }
  // Pressing a button that is already down does not restart its time.
  if (down && !b.down)
    b.downSinceMs = nowMs;
  b.down = down;
  b.held = false;
  b.releaseAtMs = 0;
}

void Panel::ReleaseAll(int64_t nowMs) {
  for (size_t i = 0; i < state_.buttons.size(); ++i) {
    if (state_.buttonStates[i].down)
      SetButton(i, false, nowMs);
  }
}

void Panel::OnTimer(int64_t nowMs) {
  state_.nowMs = nowMs;
  for (size_t i = 0; i < state_.buttons.size(); ++i) {
    const ButtonState& b = state_.buttonStates[i];
    // A releaseAtMs of 0 means no release is planned, as for a held button.
    if (b.down && b.releaseAtMs != 0 && nowMs >= b.releaseAtMs)
      SetButton(i, false, nowMs);
  }
  if (nowMs >= nextMeasureMs_) {
    // Counted from now rather than from the missed time, so a late round is not followed by a
    // burst of measurements.
    nextMeasureMs_ = nowMs + kMeasureEveryMs;
    const bool connected = link_.Connect();
    // Only the change from unconnected to connected resets the buttons; doing it each round would
    // undo every press.
    if (connected && !wasConnected_) {
      // A new simulator (a daemon started anew) has every button up and the jack empty.
      board_->Rest(link_);
      for (ButtonState& b : state_.buttonStates)
        b = ButtonState{};
      state_.jackIn = false;
    }
    if (connected) {
      state_.led = board_->MeasureLed(link_);
    } else {
      state_.led = LedMeasurement{};
      state_.led.detail = "no simulator to measure";
    }
    // Asked again after measuring, which may have lost the link. A loss noted here makes the next
    // successful Connect count as a new simulator.
    wasConnected_ = link_.Connected();
    state_.simulatorError = wasConnected_ ? std::string() : link_.LastError();
  }
  if (!logFile_.empty() && nowMs >= nextLogMs_) {
    nextLogMs_ = nowMs + kLogEveryMs;
    ReadLog();
  }
}

// Mirrors the conditions in OnTimer: a timer added there must be added here too, or the loop may
// sleep past it. Both fixed timers start at 0, so the first round is due at once.
int64_t Panel::NextTimerMs() const {
  int64_t next = nextMeasureMs_;
  if (!logFile_.empty())
    next = std::min(next, nextLogMs_);
  for (const ButtonState& b : state_.buttonStates) {
    if (b.down && b.releaseAtMs != 0)
      next = std::min(next, b.releaseAtMs);
  }
  return next;
}

void Panel::OnSignal(const qn::tools::HidSignal& signal) {
  SignalEntry entry{LocalClock(), signal.member};
  if (signal.hasButton)
    entry.text += " " + signal.button;
  state_.signals.push_back(entry);
  // Drops the oldest entries, so a long session keeps a bounded list.
  while (state_.signals.size() > kSignalLines)
    state_.signals.pop_front();
}

void Panel::OnDaemon(const std::string& owner) {
  state_.daemon = owner;
}

void Panel::OnRequest(const LedRequest& request) {
  state_.request = request;
}

void Panel::OnRequestsUnknown(const std::string& why) {
  state_.requestUnknown = why;
}

void Panel::ReadLog() {
  std::ifstream file(logFile_, std::ios::binary);
  // A log that cannot be opened keeps the lines shown before.
  if (!file)
    return;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // Only the tail is read, however long the log: at 5000 bytes reading starts at 904, and a file
  // shorter than the tail is read from 0.
  file.seekg(std::max<std::streamoff>(0, size - kLogTail));
  std::vector<std::string> lines;
  std::string text;
  while (std::getline(file, text))
    lines.push_back(text);
  if (size > kLogTail && !lines.empty())
    lines.erase(lines.begin());  // the first line read may be cut
  // Keeps the newest lines; the test ensures the subtraction does not reach before the beginning.
  if (lines.size() > kLogLines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLogLines));
  state_.logLines = lines;
}

}  // namespace qn::panel
