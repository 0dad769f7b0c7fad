// The line table of the simulated gpiochip0, private or shared between processes.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace qnhwsim {

constexpr unsigned kGpioLineCount = 54;
constexpr unsigned kGpioLabelSize = 32;  // as in <linux/gpio.h>

// One line as the kernel knows it. Plain data: it may live in a shared mapping.
struct GpioLineState {
  uint32_t used;      // requested by a program, or held from the control side
  int32_t ownerPid;   // requesting process; 0 for a hold from the control side
  uint32_t isOutput;  // last direction set (kept after release, as the kernel does)
  uint32_t flags;     // GPIOLINE_FLAG_* bits other than KERNEL and IS_OUT
  uint32_t driven;    // physical value the program drives while an output
  uint32_t external;  // physical level the rest of the circuit applies (gpio-set)
  char consumer[kGpioLabelSize];
};

struct GpioChipState {
  uint32_t magic;
  uint32_t size;
  pthread_mutex_t mutex;  // guards everything below, across processes when shared
  uint32_t absent;        // the chip is gone (gpio-chip absent)
  GpioLineState lines[kGpioLineCount];
};

// The physical level of a line: inputs follow the circuit, push-pull outputs
// their driven value, open-drain a wired AND and open-source a wired OR.
bool PhysicalLevel(const GpioLineState& line);

// Clears the request part of a line (on release or when its owner died).
void ReleaseLine(GpioLineState& line);

// Access to the table, opened on first use: a shared mapping of the file named
// by QN_HWSIM_GPIO_STATE, or private memory. Any thread.
class GpioChipLock {
 public:
  // kCheck: lines whose owner process has died are released first (one liveness check per
  // distinct owner other than this process), for callers that look at who holds a line.
  // kTrust: no checks, for callers that only read or drive levels.
  enum class Owners { kCheck, kTrust };

  // Locks the table.
  explicit GpioChipLock(Owners owners = Owners::kCheck);
  ~GpioChipLock();
  GpioChipLock(const GpioChipLock&) = delete;
  GpioChipLock& operator=(const GpioChipLock&) = delete;

  GpioChipState& chip() const { return *state_; }
  GpioLineState& line(unsigned offset) const { return state_->lines[offset]; }

 private:
  GpioChipState* state_;
};

}  // namespace qnhwsim
