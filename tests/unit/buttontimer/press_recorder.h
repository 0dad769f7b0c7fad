// Records the signals of a ButtonTimer with the thread each one ran on.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buttontimer/buttontimer.h"

struct PressEvent {
  char kind;  // 'S' short, 'V' validate, 'L' long
  int id;
  std::thread::id thread;
};

// Polls until `condition` holds or about `timeout_ms` of sleeping has passed. Counts its
// own sleeps, so it does not depend on any clock that a test may control.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 20000) {
  for (int waited = 0; !condition(); ++waited) {
    if (waited >= timeout_ms) {
      return false;
    }
    usleep(1000);
  }
  return true;
}

// Connects to all three signals; `validator` answers onValidatePress when set.
template <typename KeyId>
class PressRecorder {
 public:
  explicit PressRecorder(ButtonTimer<KeyId>& timer, std::function<bool(KeyId)> validator = {})
      : validator_(std::move(validator)) {
    shortConnection_ = timer.onShortPress.connect([this](KeyId id) { Add('S', id); });
    longConnection_ = timer.onLongPress.connect([this](KeyId id) { Add('L', id); });
    if (validator_) {
      validateConnection_ = timer.onValidatePress.connect([this](KeyId id) {
        Add('V', id);
        return validator_(id);
      });
    }
  }
  ~PressRecorder() {
    shortConnection_.disconnect();
    longConnection_.disconnect();
    validateConnection_.disconnect();
  }
  PressRecorder(const PressRecorder&) = delete;
  PressRecorder& operator=(const PressRecorder&) = delete;

  std::vector<PressEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events as text, e.g. "V3 L3 S9", for compact expectations.
  std::string Summary() {
    std::string text;
    for (const PressEvent& e : Events()) {
      text += (text.empty() ? "" : " ") + std::string(1, e.kind) + std::to_string(e.id);
    }
    return text;
  }
  size_t Count() { return Events().size(); }

 private:
  void Add(char kind, KeyId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({kind, static_cast<int>(id), std::this_thread::get_id()});
  }

  std::function<bool(KeyId)> validator_;
  std::mutex mutex_;
  std::vector<PressEvent> events_;  // guarded by mutex_
  boost::signals2::connection shortConnection_;
  boost::signals2::connection longConnection_;
  boost::signals2::connection validateConnection_;
};
