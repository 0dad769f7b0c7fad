// The MCP23017 16-bit I/O expander on /dev/i2c-1: inputs, interrupts, outputs and software PWM.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>

#include "mcp23017/bus_arbiter.h"
#include "mcp23017/hwconfig.h"
#include "mcp23017/i2c_device.h"
#include "mcp23017/pwm_plan.h"
#include "thread/mutex.h"
#include "thread/thread.h"

// Pins 0..15 (8..15 are port B's 0..7); in every word bit i is pin i.
//
// Threads: every operation may be called from any thread; the bus transactions of all callers
// and of the PWM worker are serialised, the PWM worker's yielding to the others. Construction
// and destruction on the owner's thread. Failures throw OperationFailedException.
//
// Interrupts: every read of the pin values also reads INTF and INTCAP first, in the same
// transfer, since reading GPIO clears a pending interrupt. What such a read finds pending is
// kept, in order, for the interrupt listener (TakeInterrupt), so a value read from any thread
// never costs the listener the interrupt it is about to service.
//
// Software PWM: while it runs, a worker of this object writes the output latches of the
// PWM-enabled pins at the edges of a cycle of PwmTimingFor(bus clock): one write at the start
// of the cycle and one per distinct partial level, at absolute times, none at all while every
// level is 0 or 255. setPwmLedValue only changes a table that the next cycle reads, so the
// pulse animation costs no bus traffic of its own. While PWM is stopped the outputs change only
// through setPin.
class Mcp23017 : protected Thread {
 public:
  // Opens the chip at `address`: IOCON from `config`, pins in `inputs` as inputs (the others as
  // outputs), pull-ups on `pullups`, inverted reads of `inverted`, interrupts off. With
  // `resetOutputs` every output latch starts at 0, otherwise it keeps what the chip holds.
  Mcp23017(uint8_t address, uint16_t inputs, uint16_t pullups, uint16_t inverted, HWConfig config,
           bool resetOutputs);
  // Stops the PWM worker (the outputs stay as they are) and closes the bus.
  ~Mcp23017() override;
  Mcp23017(const Mcp23017&) = delete;
  Mcp23017& operator=(const Mcp23017&) = delete;

  // Interrupt on change for the pins in `enabled`: against DEFVAL for those in `compare`
  // (their DEFVAL bits from `defval`), against the previous value for the others.
  void IntConfig(uint16_t compare, uint16_t defval, uint16_t enabled);
  // Pins that caused the pending interrupt (INTF).
  uint16_t getIntF();
  // Pin values captured at the interrupt (INTCAP); the read clears the interrupt.
  uint16_t getIntCap();
  // Present values of all pins (GPIO, inputs through their inversion, outputs as latched);
  // the read also clears a pending interrupt, which is kept for TakeInterrupt.
  uint16_t getValue();

  // One interrupt of the chip: the pins that caused it, the values captured with it, and the
  // values read right after it was cleared (later than the capture, earlier than any later
  // interrupt).
  struct Interrupt {
    uint16_t flags = 0;
    uint16_t captured = 0;
    uint16_t after = 0;
  };
  // The interrupt for one falling edge of INT: the oldest one that a value read has cleared and
  // kept, else the chip's pending one (read and cleared in one transfer; flags 0 when none is
  // pending). Interrupt listener.
  Interrupt TakeInterrupt();
  // Forgets the interrupts kept so far: those whose falling edge no listener will see (pending
  // before the listener's line was requested). Owner, when it starts listening.
  void DropInterrupts();

  // Steady level of an output pin: shown at once, unless PWM runs and drives the pin, then
  // when PWM stops.
  void setPin(uint8_t pin, bool on);
  // Lets PWM drive an output pin (its level starts at 0), or gives it back to setPin.
  void setPwmState(uint8_t pin, bool enabled);
  // PWM level of a PWM-enabled pin, 0 dark to 255 lit; shown from the next cycle while PWM runs.
  void setPwmLedValue(uint8_t pin, uint8_t value);
  // Starts or stops the PWM worker; each is harmless when already in that state. PwmStop
  // leaves the PWM pins at their steady levels.
  void PwmStart();
  void PwmStop();
  // Writes every output latch as it should be now (one transfer), whether or not it changed:
  // a colour request learns whether the chip answers, also where PWM writes the pins later.
  void RefreshOutputs();

  PwmTiming Timing() const { return timing_; }

 protected:
  // The PWM worker: its sleeps end within 1 us of their deadline instead of the default 50 us
  // of timer slack, then the cycles.
  void ThreadFunc() override;
  // One PWM cycle. PWM worker.
  void ThreadLoop() override;

 private:
  using Clock = std::chrono::steady_clock;

  uint16_t ReadWord(uint8_t reg);
  // INTF, INTCAP and GPIO of both ports in one transfer (the interrupt is cleared by it).
  Interrupt ReadInterrupt() QN_REQUIRES(bus_);
  void WriteWord(uint8_t reg, uint16_t word) QN_REQUIRES(bus_);
  // Writes the latches that differ from `word` (one transfer; both ports after a failed write,
  // whose effect on the chip is unknown), then remembers it. False when nothing was written.
  bool WriteOutputs(uint16_t word) QN_REQUIRES(bus_);
  void CheckOutputPin(uint8_t pin, const char* operation) const;
  // The PWM pins in `mask` to `on`, when PWM still runs. PWM worker.
  void WritePwm(uint16_t on, uint16_t mask);
  // Waits until `deadline`; false when the worker is asked to stop first. PWM worker.
  bool SleepUntil(Clock::time_point deadline);
  void StopWorker();

  BusArbiter bus_;
  I2cDevice device_ QN_GUARDED_BY(bus_);
  const uint16_t outputs_;
  const PwmTiming timing_;
  uint16_t olat_ QN_GUARDED_BY(bus_) = 0;      // the latches as last written
  bool olatKnown_ QN_GUARDED_BY(bus_) = true;  // false after a failed write of them
  // Interrupts cleared by value reads, oldest first, for the listener; bounded like the
  // kernel's queue of edges that they stand for.
  std::deque<Interrupt> kept_ QN_GUARDED_BY(bus_);
  uint16_t steady_ QN_GUARDED_BY(bus_) = 0;  // what setPin asked for
  bool pwmActive_ QN_GUARDED_BY(bus_) = false;

  qn::Mutex levelMutex_;
  qn::ConditionVariable wake_;
  std::array<uint8_t, 16> levels_ QN_GUARDED_BY(levelMutex_){};
  uint16_t pwmMask_ QN_GUARDED_BY(levelMutex_) = 0;
  uint64_t levelsVersion_ QN_GUARDED_BY(levelMutex_) = 0;
  bool stopRequested_ QN_GUARDED_BY(levelMutex_) = false;

  qn::Mutex controlMutex_;  // one PwmStart or PwmStop at a time
  // PWM worker only (set before the worker starts).
  Clock::time_point cycleStart_;
  bool writeFailing_ = false;  // in a stretch of failed writes: logged once, at its start
};
