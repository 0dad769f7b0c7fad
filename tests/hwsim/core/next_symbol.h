// A definition of a libc call after the shim, looked up once and then read with one atomic load.
#pragma once

#include <atomic>

#include "real_libc.h"

namespace qnhwsim {

// Constant-initialised, so it can be used before the shim's initialisers run. Get() looks the
// name up on first use; Resolve*Interposers() make that first use at load, because dlsym may
// lock or allocate, which an interposer running in a signal handler must not.
template <class Fn>
class NextSymbol {
 public:
  constexpr explicit NextSymbol(const char* name) : name_(name) {}
  NextSymbol(const NextSymbol&) = delete;
  NextSymbol& operator=(const NextSymbol&) = delete;

  Fn Get() {
    Fn fn = fn_.load(std::memory_order_acquire);
    if (fn == nullptr) {
      fn = reinterpret_cast<Fn>(libc::Next(name_));
      fn_.store(fn, std::memory_order_release);
    }
    return fn;
  }

 private:
  const char* name_;
  std::atomic<Fn> fn_{nullptr};
};

// Look up every next definition the open and path interposers use (start-up only).
void ResolveOpenInterposers();
void ResolvePathInterposers();

}  // namespace qnhwsim
