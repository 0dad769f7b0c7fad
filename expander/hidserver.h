// The server object of the expander board build: buttons, headphone jack and status LED on an
// MCP23017, behind the HID bus interface.
#pragma once

#include <qn-hid-server-expander-glue.h>

#include <atomic>
#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/queuedobjectadaptor.h"
#include "buttontimer/buttontimer.h"
#include "gpio/gpio_types.h"
#include "mcp23017/interrupt_pin.h"
#include "mcp23017/mcp23017.h"
#include "thread/mutex.h"
#include "thread/thread.h"

using qn::expander::GpioPin;

// Wall-clock milliseconds of the noise hold-off (monotonic, so clock steps cannot stretch it).
int64_t now_ms();

// Published at the object path of the service on the connection it is built on.
//
// Threads: construction, destruction and the bus methods on the main thread (the dispatcher).
// onInterrupt, keyDown, keyUp, onShortPress and the listener restart (onInterruptError) on the
// interrupt pin's worker; onValidatePress and onLongPress on the press timer's worker;
// ThreadLoop (the pulse) on the server's worker. Every use of the expander holds
// hardwareMutex, which is never held while calling into the press timer or joining a worker;
// restartMutex serialises the replacement of the hardware objects with destruction.
class HidServer : public vorn::zorvik::Quorrin::Hid_adaptor,
                  public DBus::IntrospectableAdaptor,
                  public qn::bus::QueuedObjectAdaptor,
                  public Thread {
 public:
  explicit HidServer(DBus::Connection& connection);
  // Releases the hardware (as ReleaseHardware), then writes "Stopping normally".
  ~HidServer() override;
  // Main thread, when the process ends without destroying the server (the bus was lost):
  // switches the LED off and stops every worker of the server (pulse, interrupt pins, press
  // timer, the expander's PWM) and releases the expander, so that no thread of the server runs
  // while exit processing destroys what it uses.
  void ReleaseHardware();
  HidServer(const HidServer&) = delete;
  HidServer& operator=(const HidServer&) = delete;

  // False when the hardware initialisation failed: the entry function then does not serve.
  bool HardwareReady() const { return hardwareReady; }

  // Main thread: whether the workers that must run still do: the press timer and the interrupt
  // listener. A listener restart in progress counts as running, since a restart that fails ends
  // the service itself.
  bool WorkersAlive();

  // Bus methods. Failures reach the caller as error replies.
  void SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) override;
  void ClearColor() override;
  void PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                  const double& interval) override;
  bool JackState() override;

 protected:
  // One pulse step. Server's worker.
  void ThreadLoop() override;

 private:
  enum class LedMode { kOff, kOnOff, kPwm, kPulsing };

  // Opens the interrupt pin and the expander and starts listening; throws on failure, leaving
  // mcp and intpin null. Caller holds restartMutex.
  void initHardware() QN_REQUIRES(restartMutex);
  void onInterrupt(GpioPin* sender, GpioEdge edge, bool pinval);
  void onInterruptError(Thread* sender, ThreadException x);
  void keyDown(uint16_t keycode);
  void keyUp(uint16_t keycode);
  void onShortPress(uint16_t keycode);
  void onLongPress(uint16_t keycode);
  bool onValidatePress(uint16_t keycode);
  std::string getBtnName(uint16_t keycode);

  // The expander's reading of the jack: the sense pin alone, whatever buttons and outputs show.
  static bool PlugIn(uint16_t value);
  // The three LED pins in on/off mode, PWM stopped.
  void ShowOnOff(uint8_t r, uint8_t g, uint8_t b) QN_REQUIRES(hardwareMutex);
  void ShowPwm(uint8_t r, uint8_t g, uint8_t b) QN_REQUIRES(hardwareMutex);
  // What the LED showed before a listener restart, on the new expander.
  void RestoreLed() QN_REQUIRES(hardwareMutex);
  // Stops the pulse worker, cutting its sleep short. Main thread.
  void StopPulse();
  // ClearColor without the error reply: logs, stops the pulse, switches the LED off.
  void ClearLed();
  // Releases the pin: no longer connected, deleted once its worker can no longer be inside a
  // slot of this server. Caller holds restartMutex.
  void RetirePin(GpioPin* pin) QN_REQUIRES(restartMutex);

  qn::Mutex restartMutex;
  qn::Mutex hardwareMutex;
  Mcp23017* mcp QN_GUARDED_BY(hardwareMutex) = nullptr;
  GpioPin* intpin QN_GUARDED_BY(restartMutex) = nullptr;
  ButtonTimer<uint16_t>* btnTimer = nullptr;
  int64_t noiseTimeout = 0;  // interrupt pin's worker only
  std::atomic<uint8_t> pulseR{0};
  std::atomic<uint8_t> pulseG{0};
  std::atomic<uint8_t> pulseB{0};
  std::atomic<uint8_t> pulseI{0};
  std::atomic<uint8_t> pulseMin{0};
  std::atomic<int32_t> pulseTime{0};
  std::atomic<bool> pulseDirUp{true};
  boost::signals2::connection onInterruptConnection QN_GUARDED_BY(restartMutex);
  boost::signals2::connection onInterruptErrorConnection QN_GUARDED_BY(restartMutex);
  boost::signals2::connection onShortPressConnection;
  boost::signals2::connection onLongPressConnection;
  boost::signals2::connection onValidatePressConnection;

  bool hardwareReady = false;
  // Pins replaced by a restart; their workers have ended or end once the slot returns.
  std::vector<GpioPin*> retiredPins QN_GUARDED_BY(restartMutex);
  bool stopping QN_GUARDED_BY(restartMutex) = false;
  LedMode ledMode QN_GUARDED_BY(hardwareMutex) = LedMode::kOff;
  uint8_t ledR QN_GUARDED_BY(hardwareMutex) = 0;
  uint8_t ledG QN_GUARDED_BY(hardwareMutex) = 0;
  uint8_t ledB QN_GUARDED_BY(hardwareMutex) = 0;

  // The pulse worker's sleep: cut short by StopPulse and by a new PulseColor.
  qn::Mutex pulseMutex;
  qn::ConditionVariable pulseWake;
  bool pulseWakeup QN_GUARDED_BY(pulseMutex) = false;    // a new pulse: start over now
  bool pulseStopping QN_GUARDED_BY(pulseMutex) = false;  // StopPulse: never consumed by the worker
  std::chrono::steady_clock::time_point pulseDeadline QN_GUARDED_BY(pulseMutex);
};
