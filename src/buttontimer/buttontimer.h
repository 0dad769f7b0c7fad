// Short and long press detection from button press and release notifications.
#pragma once

#include <time.h>
#include <unistd.h>

#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "thread/thread.h"

// Times the held buttons, identified by an opaque KeyId (uint8_t GPIO lines on the GPIO
// board, uint16_t key codes on the expander board).
//
// A release after more than `shortpress_min_ms` emits onShortPress; a button held for
// `longpress_ms` is found by the worker's scan, every 50 ms, which asks onValidatePress
// (no slot, or true: report) and emits onLongPress; its release then produces nothing.
//
// Threads: RegisterPress, RegisterRelease and CancelPress from any thread (the button
// watchers); construction and destruction on the owner's thread. onShortPress runs on
// the thread that calls RegisterRelease, onValidatePress and onLongPress on the timer's
// worker, all with the timer's mutex held: a slot's own calls into this timer are
// ignored, and a slot must not wait for another thread that calls into this timer.
template <typename KeyId>
class ButtonTimer : protected Thread {
 public:
  boost::signals2::signal<void(KeyId)> onShortPress;
  boost::signals2::signal<void(KeyId)> onLongPress;
  boost::signals2::signal<bool(KeyId), boost::signals2::optional_last_value<bool>> onValidatePress;

  // Starts the worker; throws ThreadException when it cannot be created.
  ButtonTimer(uint32_t shortpress_min_ms, uint32_t longpress_ms)
      : longpressTime(longpress_ms), shortpressMinTime(shortpress_min_ms) {
    ThreadStart();
  }

  // Stops the worker, then forgets the held presses without events.
  ~ButtonTimer() override {
    ThreadStop();
    MutexLock();
    pressRegistry.clear();
    MutexUnlock();
  }

  ButtonTimer(const ButtonTimer&) = delete;
  ButtonTimer& operator=(const ButtonTimer&) = delete;

  // A button went down; a second press without a release restarts its timing.
  void RegisterPress(KeyId keycode) {
    Guard guard(*this);
    if (eventLock) {
      return;
    }
    pressRegistry[keycode] = static_cast<unsigned long long>(now_ms());
  }

  // A button went up: onShortPress when it was held longer than the minimum.
  void RegisterRelease(KeyId keycode) {
    Guard guard(*this);
    if (eventLock) {
      return;
    }
    auto entry = pressRegistry.find(keycode);
    if (entry == pressRegistry.end()) {
      return;
    }
    const auto now = static_cast<unsigned long long>(now_ms());
    const unsigned long long elapsed = now - entry->second;
    pressRegistry.erase(entry);
    if (elapsed > shortpressMinTime) {
      EventScope event(eventLock);
      onShortPress(keycode);
    }
  }

  // Forgets a held press without any event.
  void CancelPress(KeyId keycode) {
    Guard guard(*this);
    if (eventLock) {
      return;
    }
    pressRegistry.erase(keycode);
  }

  // False once the worker has ended (a slot threw out of its scan). Any thread.
  bool WorkerAlive() { return ThreadRunning(); }

 protected:
  // One scan for long presses, then 50 ms of sleep without the mutex. Worker thread.
  void ThreadLoop() override {
    {
      Guard guard(*this);
      const auto now = static_cast<unsigned long long>(now_ms());
      std::vector<KeyId> expired;
      for (const auto& [id, pressed] : pressRegistry) {
        if (now - pressed >= longpressTime) {
          expired.push_back(id);
        }
      }
      for (KeyId id : expired) {
        pressRegistry.erase(id);
        EventScope event(eventLock);
        const boost::optional<bool> allowed = onValidatePress(id);
        if (!allowed || *allowed) {
          onLongPress(id);
        }
      }
    }
    usleep(kScanPeriodUs);
  }

 private:
  static constexpr useconds_t kScanPeriodUs = 50000;

  // Holds the Thread mutex for a scope, also when a slot throws.
  class Guard {
   public:
    explicit Guard(ButtonTimer& timer) : timer_(timer) { timer_.MutexLock(); }
    ~Guard() { timer_.MutexUnlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    ButtonTimer& timer_;
  };

  // Sets eventLock for the duration of one emission, also when a slot throws.
  class EventScope {
   public:
    explicit EventScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~EventScope() { flag_ = false; }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

   private:
    bool& flag_;
  };

  // Milliseconds of a clock that wall-clock steps do not move, so that setting the
  // time while a button is held neither fakes nor hides a press.
  int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  const uint32_t longpressTime;
  const uint32_t shortpressMinTime;
  std::map<KeyId, unsigned long long> pressRegistry;  // guarded by the Thread mutex
  bool eventLock = false;                             // guarded by the Thread mutex
};

using GpioButtonTimer = ButtonTimer<uint8_t>;
using ExpanderButtonTimer = ButtonTimer<uint16_t>;
