// The server object of the expander board build: buttons, headphone jack and status LED on an
// MCP23017, behind the HID bus interface.
#pragma once

#include <qn-hid-server-expander-glue.h>

#include <atomic>
#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "boards/expander_board.h"
#include "bus/hidserverbase.h"
#include "expander/listener_supervisor.h"
#include "lines/line_types.h"
#include "mcp23017/interrupt_pin.h"
#include "mcp23017/mcp23017.h"
#include "thread/mutex.h"
#include "thread/thread.h"

// Wall-clock milliseconds of the noise hold-off (monotonic, so clock steps cannot stretch it).
int64_t now_ms();

// Published at the object path of the service on the connection it is built on.
//
// Threads: construction, destruction and the bus methods on the main thread (the dispatcher).
// onInterrupt, keyDown, keyUp, onShortPress and onInterruptError on the interrupt pin's worker;
// the listener restart (RestartListener) on the supervisor's worker; onValidatePress and
// onLongPress on the press timer's worker; ThreadLoop (the pulse) on the server's worker. Every
// use of the expander holds hardwareMutex, which is never held while calling into the press
// timer or joining a worker; inputMutex serialises the decoding of the inputs (listener) with
// their resynchronisation by a restart; restartMutex serialises the replacement of the hardware
// objects with destruction. Lock order: restartMutex, inputMutex, hardwareMutex.
class HidServer : public qn::bus::HidServerBase<vorn::zorvik::Quorrin::Hid_adaptor, uint16_t> {
 public:
  explicit HidServer(DBus::Connection& connection);
  // Releases the hardware (as ReleaseHardware), then writes "Stopping normally".
  ~HidServer() override;
  // Main thread, when the process ends without destroying the server (the bus was lost):
  // switches the LED off and stops every worker of the server (pulse, interrupt pins, press
  // timer, the expander's PWM) and releases the expander, so that no thread of the server runs
  // while exit processing destroys what it uses.
  void ReleaseHardware();

  // False when the hardware initialisation failed: the entry function then does not serve.
  bool HardwareReady() const { return hardwareReady; }
  // True once the listener could not be restarted within the supervisor's bound; the bus loop
  // has been asked to return. Any thread.
  bool ListenerGaveUp() const { return listenerGaveUp; }

  // Main thread: whether the workers that must run still do: the press timer and the listener's
  // supervisor, which restarts a failed interrupt listener or, when it cannot within its bound,
  // ends the service itself.
  bool WorkersAlive();

  // Bus methods. Failures reach the caller as error replies.
  void SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) override;
  void ClearColor() override;
  void PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                  const double& interval) override;
  bool JackState() override;

  // Slots of the press timer (threads in the class comment).
  void onShortPress(uint16_t keycode);
  void onLongPress(uint16_t keycode);
  bool onValidatePress(uint16_t keycode);

 protected:
  // One pulse step. Server's worker.
  void ThreadLoop() override;

 private:
  enum class LedMode { kOff, kOnOff, kPwm, kPulsing };

  // The jack's sense pin as a key of the inputs.
  static constexpr uint16_t kJackKey = qn::boards::PinBit(qn::boards::expander_board::kJackPin);
  // Steps of the pulse from dark to the full colour.
  static constexpr uint8_t kPulseSteps = 32;

  // Opens the interrupt pin and the expander and starts listening; throws on failure, leaving
  // mcp and intpin null. Without `logProgress` it logs nothing; without `sendJack` it sends the
  // jack signal only when the jack changed (repeated restarts of a failing stretch). Caller
  // holds restartMutex.
  void initHardware(bool logProgress = true, bool sendJack = true) QN_REQUIRES(restartMutex);
  void onInterrupt(qn::mcp23017::GpioPin* sender, GpioEdge edge, bool pinval);
  void onInterruptError(Thread* sender, ThreadException x);
  // Releases the expander and the interrupt pin and opens them anew, then shows the LED as it
  // was. Supervisor's worker; throws on failure.
  void RestartListener(bool logProgress, bool sendJack);
  // The supervisor gave up: the bus loop returns, the process ends with a failure status.
  void GiveUpListener();
  // One input reported as changed (keyDown or keyUp, and its log line). Listener's worker.
  void ReportInput(uint16_t keycode, bool down) QN_REQUIRES(inputMutex);
  void keyDown(uint16_t keycode);
  void keyUp(uint16_t keycode);
  std::string getBtnName(uint16_t keycode);

  // The expander's reading of the jack: the sense pin alone, whatever buttons and outputs show.
  static bool PlugIn(uint16_t value);
  // The three LED pins in on/off mode, PWM stopped.
  void ShowOnOff(uint8_t r, uint8_t g, uint8_t b) QN_REQUIRES(hardwareMutex);
  void ShowPwm(uint8_t r, uint8_t g, uint8_t b) QN_REQUIRES(hardwareMutex);
  // What the LED showed before a listener restart, on the new expander.
  void RestoreLed() QN_REQUIRES(hardwareMutex);
  // ClearColor without the error reply: logs, stops the pulse, switches the LED off.
  void ClearLed();
  // Releases the interrupt pin: its reports are ignored, its signals disconnected, its worker
  // joined. Never on that worker. Caller holds restartMutex.
  void RetirePin() QN_REQUIRES(restartMutex);

  qn::Mutex restartMutex;
  qn::Mutex inputMutex;
  qn::Mutex hardwareMutex;
  Mcp23017* mcp QN_GUARDED_BY(hardwareMutex) = nullptr;
  qn::mcp23017::GpioPin* intpin QN_GUARDED_BY(restartMutex) = nullptr;
  int64_t noiseTimeout = 0;  // interrupt pin's worker only
  // The inputs as last reported on the bus (or, during a noise hold-off, as last read), so
  // that every change is reported once: pins 0 to 11.
  uint16_t reportedInputs QN_GUARDED_BY(inputMutex) = 0;
  // The pin whose worker is listening now: reports of earlier pins are stale.
  std::atomic<Thread*> listeningPin{nullptr};
  ListenerSupervisor* supervisor = nullptr;
  std::atomic<bool> listenerGaveUp{false};
  std::atomic<uint8_t> pulseR{0};
  std::atomic<uint8_t> pulseG{0};
  std::atomic<uint8_t> pulseB{0};
  std::atomic<uint8_t> pulseI{0};
  std::atomic<uint8_t> pulseMin{0};
  std::atomic<int32_t> pulseTime{0};
  std::atomic<bool> pulseDirUp{true};
  boost::signals2::connection onInterruptConnection QN_GUARDED_BY(restartMutex);
  boost::signals2::connection onInterruptErrorConnection QN_GUARDED_BY(restartMutex);

  bool hardwareReady = false;
  bool stopping QN_GUARDED_BY(restartMutex) = false;
  LedMode ledMode QN_GUARDED_BY(hardwareMutex) = LedMode::kOff;
  uint8_t ledR QN_GUARDED_BY(hardwareMutex) = 0;
  uint8_t ledG QN_GUARDED_BY(hardwareMutex) = 0;
  uint8_t ledB QN_GUARDED_BY(hardwareMutex) = 0;

  // End of the pulse worker's current step (its sleep, which pulseRestart and pulseHalt cut
  // short).
  std::chrono::steady_clock::time_point pulseStepEnd QN_GUARDED_BY(pulseMutex);
};
