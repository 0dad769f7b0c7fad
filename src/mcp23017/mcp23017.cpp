// MCP23017 register access, output latches and the software PWM worker.
#include "mcp23017/mcp23017.h"

#include <sys/prctl.h>

#include <iostream>

#include "exception/baseexceptions.h"
#include "log/log.h"
#include "mcp23017/mcp23017_registers.h"

namespace {

constexpr uint16_t kLowByte = 0x00FF;
constexpr uint16_t kHighByte = 0xFF00;
constexpr unsigned long kPwmTimerSlackNs = 1000;
// The kernel keeps at most 16 edge events of a line; an interrupt kept beyond that has no edge.
constexpr size_t kKeptInterrupts = 16;

// The pin must be below 16: pin 9 gives 0x0200, but pin 16 would be cut to 0. Callers check the
// range first.
uint16_t Bit(uint8_t pin) {
  return static_cast<uint16_t>(1u << pin);
}

}  // namespace

// A set bit in `inputs` makes an input, so outputs_ is its complement. The order of writes
// matters: interrupts go off first, and the latches are settled before IODIR turns pins into
// outputs, so an output starts at its intended level.
Mcp23017::Mcp23017(uint8_t address, uint16_t inputs, uint16_t pullups, uint16_t inverted,
                   HWConfig config, bool resetOutputs)
    : device_(address),
      outputs_(static_cast<uint16_t>(~inputs)),
      timing_(PwmTimingFor(I2cBusClockHz())) {
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  const uint8_t iocon = config.parse();
  device_.WriteRegisters(qn::mcp23017::kIocon, &iocon, 1);
  WriteWord(qn::mcp23017::kGpintenA, 0);
  if (resetOutputs) {
    WriteWord(qn::mcp23017::kOlatA, 0);
  } else {
    // Takes over the levels the chip already drives, so that opening it does not switch any
    // output.
    uint8_t latches[2] = {};
    device_.ReadRegisters(qn::mcp23017::kOlatA, latches, sizeof latches);
    olat_ = static_cast<uint16_t>(latches[0] | (latches[1] << 8));
  }
  steady_ = olat_;
  // IODIR and IPOL of both ports in one sequential write.
  const uint8_t direction[4] = {
      static_cast<uint8_t>(inputs & kLowByte), static_cast<uint8_t>(inputs >> 8),
      static_cast<uint8_t>(inverted & kLowByte), static_cast<uint8_t>(inverted >> 8)};
  device_.WriteRegisters(qn::mcp23017::kIodirA, direction, sizeof direction);
  WriteWord(qn::mcp23017::kGppuA, pullups);
}

// Stops the worker while the members it uses still exist. The latches are not written, so the
// outputs keep their last levels.
Mcp23017::~Mcp23017() {
  StopWorker();
}

// Port A is the low byte and goes first: 0x1234 sends 0x34 to A and 0x12 to B. The caller must
// already hold the bus.
void Mcp23017::WriteWord(uint8_t reg, uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word & kLowByte), static_cast<uint8_t>(word >> 8)};
  device_.WriteRegisters(reg, bytes, sizeof bytes);
}

// Takes the bus itself, so it must not be called under a BusHold: the arbiter is not recursive and
// the thread would wait for itself.
uint16_t Mcp23017::ReadWord(uint8_t reg) {
  uint8_t bytes[2] = {};
  {
    BusHold hold(bus_, BusHold::Priority::kUrgent);
    device_.ReadRegisters(reg, bytes, sizeof bytes);
  }
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void Mcp23017::IntConfig(uint16_t compare, uint16_t defval, uint16_t enabled) {
  // GPINTEN, DEFVAL and INTCON of both ports, in one sequential write.
  const uint8_t bytes[6] = {
      static_cast<uint8_t>(enabled & kLowByte), static_cast<uint8_t>(enabled >> 8),
      static_cast<uint8_t>(defval & kLowByte),  static_cast<uint8_t>(defval >> 8),
      static_cast<uint8_t>(compare & kLowByte), static_cast<uint8_t>(compare >> 8)};
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  device_.WriteRegisters(qn::mcp23017::kGpintenA, bytes, sizeof bytes);
}

uint16_t Mcp23017::getIntF() {
  return ReadWord(qn::mcp23017::kIntfA);
}

uint16_t Mcp23017::getIntCap() {
  return ReadWord(qn::mcp23017::kIntcapA);
}

// Reading the pins also clears a pending interrupt on the chip. Its flags and capture are
// therefore queued in kept_, where TakeInterrupt finds them; otherwise a poll could swallow a
// button edge.
uint16_t Mcp23017::getValue() {
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  const Interrupt read = ReadInterrupt();
  if (read.flags != 0) {
    if (kept_.size() == kKeptInterrupts) {
      kept_.pop_front();
    }
    kept_.push_back(read);
  }
  return read.after;
}

Mcp23017::Interrupt Mcp23017::ReadInterrupt() {
  // INTFA, INTFB, INTCAPA, INTCAPB, GPIOA, GPIOB: the flags are read before the capture clears
  // them, the pins after it.
  uint8_t bytes[6] = {};
  device_.ReadRegisters(qn::mcp23017::kIntfA, bytes, sizeof bytes);
  Interrupt read;
  read.flags = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  read.captured = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
  read.after = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  return read;
}

// Kept interrupts come out oldest first and without a bus transfer. Only an empty queue leads to a
// fresh read, whose flags are 0 when nothing is pending.
Mcp23017::Interrupt Mcp23017::TakeInterrupt() {
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  if (!kept_.empty()) {
    const Interrupt kept = kept_.front();
    kept_.pop_front();
    return kept;
  }
  return ReadInterrupt();
}

void Mcp23017::DropInterrupts() {
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  kept_.clear();
}

void Mcp23017::CheckOutputPin(uint8_t pin, const char* operation) const {
  if (pin >= qn::mcp23017::kPinCount || (outputs_ & Bit(pin)) == 0) {
    throw OperationFailedException("%s: pin %d of the MCP23017 is not an output", operation,
                                   static_cast<int>(pin));
  }
}

// Writes only the ports that differ from olat_: going from 0x0103 to 0x0102 changes 0x0001, so
// just OLATA is sent, with 0x02. Returns false when no transfer was needed. The caller holds the
// bus, which also guards olat_.
bool Mcp23017::WriteOutputs(uint16_t word) {
  const uint16_t changed = olatKnown_ ? static_cast<uint16_t>(word ^ olat_) : 0xFFFF;
  if (changed == 0) {
    return false;
  }
  try {
    if ((changed & kLowByte) != 0 && (changed & kHighByte) != 0) {
      WriteWord(qn::mcp23017::kOlatA, word);
    } else if ((changed & kHighByte) != 0) {
      const uint8_t high = static_cast<uint8_t>(word >> 8);
      device_.WriteRegisters(qn::mcp23017::kOlatB, &high, 1);
    } else {
      const uint8_t low = static_cast<uint8_t>(word & kLowByte);
      device_.WriteRegisters(qn::mcp23017::kOlatA, &low, 1);
    }
  } catch (const OperationFailedException&) {
    // The chip may or may not have taken the bytes. Marking the latches unknown makes the next
    // call write both ports, even for an unchanged word.
    olatKnown_ = false;
    throw;
  }
  olat_ = word;
  olatKnown_ = true;
  return true;
}

void Mcp23017::RefreshOutputs() {
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  olatKnown_ = false;
  WriteOutputs(olat_);
}

void Mcp23017::setPin(uint8_t pin, bool on) {
  CheckOutputPin(pin, "setPin");
  uint16_t pwmMask = 0;
  {
    // The mask is copied and the lock dropped before waiting for the bus, so threads that set
    // levels never wait for a transfer.
    qn::MutexLocker lock(levelMutex_);
    pwmMask = pwmMask_;
  }
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  // The steady level is recorded even while PWM drives the pin, for PwmStop to restore.
  steady_ =
      on ? static_cast<uint16_t>(steady_ | Bit(pin)) : static_cast<uint16_t>(steady_ & ~Bit(pin));
  if (pwmActive_ && (pwmMask & Bit(pin)) != 0) {
    return;  // shown when PWM stops
  }
  WriteOutputs(static_cast<uint16_t>((olat_ & ~Bit(pin)) | (steady_ & Bit(pin))));
}

void Mcp23017::setPwmState(uint8_t pin, bool enabled) {
  CheckOutputPin(pin, "setPwmState");
  qn::MutexLocker lock(levelMutex_);
  pwmMask_ = enabled ? static_cast<uint16_t>(pwmMask_ | Bit(pin))
                     : static_cast<uint16_t>(pwmMask_ & ~Bit(pin));
  // The level restarts at 0 both ways, so a newly enabled pin stays off until setPwmLedValue. The
  // new version ends the worker's steady wait.
  levels_[pin] = 0;
  ++levelsVersion_;
  wake_.notify_all();
}

void Mcp23017::setPwmLedValue(uint8_t pin, uint8_t value) {
  qn::MutexLocker lock(levelMutex_);
  if (pin >= qn::mcp23017::kPinCount || (pwmMask_ & Bit(pin)) == 0) {
    throw OperationFailedException("setPwmLedValue: pin %d of the MCP23017 is not set up for PWM",
                                   static_cast<int>(pin));
  }
  // An equal value leaves the version alone, so a worker resting on a steady plan is not woken for
  // nothing.
  if (levels_[pin] != value) {
    levels_[pin] = value;
    ++levelsVersion_;
    wake_.notify_all();
  }
}

void Mcp23017::PwmStart() {
  qn::MutexLocker control(controlMutex_);
  if (ThreadRunning()) {
    return;
  }
  {
    // Both flags are set before the thread starts: with pwmActive_ false its first write would be
    // skipped, and with stopRequested_ still true its loop would return at once.
    BusHold hold(bus_, BusHold::Priority::kUrgent);
    pwmActive_ = true;
  }
  {
    qn::MutexLocker lock(levelMutex_);
    stopRequested_ = false;
  }
  cycleStart_ = Clock::now();
  try {
    ThreadStart();
  } catch (const ThreadException& e) {
    BusHold hold(bus_, BusHold::Priority::kUrgent);
    pwmActive_ = false;
    throw OperationFailedException("Cannot start the LED PWM: " + e.Message());
  }
}

void Mcp23017::PwmStop() {
  qn::MutexLocker control(controlMutex_);
  // The worker goes first, so no PWM edge can follow the restoring write below.
  StopWorker();
  uint16_t mask = 0;
  {
    qn::MutexLocker lock(levelMutex_);
    mask = pwmMask_;
  }
  BusHold hold(bus_, BusHold::Priority::kUrgent);
  if (!pwmActive_) {
    return;  // already stopped: the outputs are left alone
  }
  pwmActive_ = false;
  // PWM pins return to their steady level and the rest keep their latch: olat_ 0x0005, steady_
  // 0x0001 and mask 0x0004 give 0x0001.
  WriteOutputs(static_cast<uint16_t>((olat_ & ~mask) | (steady_ & mask)));
}

void Mcp23017::StopWorker() {
  {
    qn::MutexLocker lock(levelMutex_);
    // Set under the lock, so a worker between testing the flag and falling asleep cannot miss the
    // wake-up. The steady wait has no deadline and depends on it.
    stopRequested_ = true;
  }
  wake_.notify_all();
  ThreadStop();
}

bool Mcp23017::SleepUntil(Clock::time_point deadline) {
  qn::MutexLocker lock(levelMutex_);
  // True when the deadline came, at once if it has passed; false on a stop. A level change wakes
  // the wait but does not end it, so new levels apply from the next cycle.
  return !wake_.wait_until(lock, deadline,
                           [this]() QN_REQUIRES(levelMutex_) { return stopRequested_; });
}

void Mcp23017::WritePwm(uint16_t on, uint16_t mask) {
  bool wrote = false;
  try {
    BusHold hold(bus_, BusHold::Priority::kBackground);
    // Tested under the bus hold, because PWM may have been switched off while this thread waited
    // its turn.
    if (!pwmActive_) {
      return;
    }
    wrote = WriteOutputs(static_cast<uint16_t>((olat_ & ~mask) | (on & mask)));
  } catch (const OperationFailedException& e) {
    // One line per failing stretch; the next cycle tries again, writing every latch.
    if (!writeFailing_) {
      // The hold was released when the exception left the try block, so logging does not keep the
      // bus busy.
      std::clog << kLogErr << "LED PWM write failed: " << e.what() << std::endl;
    }
    writeFailing_ = true;
    throw;
  }
  // Only a transfer that reached the chip ends the stretch: an edge that changes nothing is
  // no sign of a working bus.
  if (wrote && writeFailing_) {
    writeFailing_ = false;
    std::clog << kLogInfo << "LED PWM writes work again" << std::endl;
  }
}

// Timer slack belongs to the calling thread, so it is set here on the worker. The smaller value
// lets the sleeps between edges end closer to their deadlines.
void Mcp23017::ThreadFunc() {
  (void)prctl(PR_SET_TIMERSLACK, kPwmTimerSlackNs);
  Thread::ThreadFunc();
}

// Each call plays one cycle from a snapshot. Levels, mask and version are copied under one lock,
// so a change made after the copy shows as a different version.
void Mcp23017::ThreadLoop() {
  std::array<uint8_t, 16> levels{};
  uint16_t mask = 0;
  uint64_t version = 0;
  {
    qn::MutexLocker lock(levelMutex_);
    if (stopRequested_) {
      return;
    }
    levels = levels_;
    mask = pwmMask_;
    version = levelsVersion_;
  }
  const std::vector<PwmEdge> plan = PlanPwmCycle(levels, mask, timing_.slots);
  const auto slot = std::chrono::nanoseconds(timing_.slotNs);
  const auto cycle = std::chrono::nanoseconds(timing_.CycleNs());
  try {
    if (plan.size() == 1) {
      // Steady: one write, then nothing until a level changes.
      WritePwm(plan.front().on, mask);
      qn::MutexLocker lock(levelMutex_);
      wake_.wait(lock, [&]() QN_REQUIRES(levelMutex_) {
        return stopRequested_ || levelsVersion_ != version;
      });
      // The wait may have lasted any time, so the next cycle counts from now rather than from a
      // start long past.
      cycleStart_ = Clock::now();
      return;
    }
    for (const PwmEdge& edge : plan) {
      // Deadlines count from the cycle's start, not from the previous edge, so transfer times do
      // not add up: with slots of 100 µs, slot 3 is due at 300 µs.
      if (!SleepUntil(cycleStart_ + slot * edge.slot)) {
        return;
      }
      WritePwm(edge.on, mask);
    }
  } catch (const OperationFailedException&) {
    // Reported by WritePwm; the rest of the cycle is abandoned.
    if (!SleepUntil(cycleStart_ + cycle)) {
      return;
    }
  }
  // Adding a cycle instead of taking the current time keeps the period even. With 10 ms cycles and
  // a new start at 10 ms, being at 12 ms is caught up by overdue edges, while 21 ms is past 20 and
  // restarts there.
  cycleStart_ += cycle;
  const Clock::time_point now = Clock::now();
  if (now > cycleStart_ + cycle) {
    cycleStart_ = now;  // fell behind by more than a cycle: start afresh
  }
}
