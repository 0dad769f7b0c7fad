// The server object of the GPIO board build: the HID bus interface over buttons and status LED.
#pragma once

#include <qn-hid-server-glue.h>

#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "bus/hidserverbase.h"
#include "gpio/gpio_pin.h"
#include "gpio/gpio_pins.h"
#include "gpio/rgb_led.h"
#include "lines/line_types.h"
#include "thread/mutex.h"
#include "thread/thread.h"

// Published at the object path of the service on the connection it is built on; opens the
// front-panel buttons and the status LED.
//
// Threads: construction, destruction and the bus methods run on the main thread, which runs
// the bus dispatcher. onBtChange runs on the watcher of the home button or of the button group,
// onShortPress on the watcher that reported the release, onLongPress and onValidatePress on the
// press timer's worker; they emit the bus signals, which the dispatcher thread sends. ThreadLoop
// runs on the server's worker while a pulse runs.
class HidServer : public qn::bus::HidServerBase<vorn::zorvik::Quorrin::Hid_adaptor, uint8_t> {
 public:
  // Throws what the press timer or the bus library throw before the hardware is opened; exits
  // the process with status 255 when the buttons or the LED cannot be opened.
  explicit HidServer(DBus::Connection& connection);
  // Switches the LED off, stops the button watchers, then the press timer, then frees the LED.
  ~HidServer() override;
  // Main thread, when the process ends without destroying the server (the bus was lost):
  // switches the LED off, stops the buttons' watchers and the press timer, and releases the
  // LED, so that no thread of the server runs while exit processing destroys what it uses.
  void ReleaseHardware();
  // Main thread: whether the workers that must run still do: the press timer, and the button
  // watchers that listen (one requesting its failed lines again counts as running).
  bool WorkersAlive();

  // Bus methods, main thread. Failures reach the caller as error replies.
  void SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) override;
  void ClearColor() override;
  // Refuses an interval outside the accepted range with InvalidArgs, the LED left as it was.
  void PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                  const double& interval) override;

  // Slots of the button pins and the press timer (threads in the class comment).
  void onBtChange(uint8_t line, GpioEdge edge, bool value);
  void onShortPress(uint8_t line);
  void onLongPress(uint8_t line);
  bool onValidatePress(uint8_t line);
  // A button watcher gave up on its lines: the service stops with a failure status.
  void onWatchLost(const std::string& what);

 protected:
  // One step of the pulse: shows it, advances, waits for the step's end. Worker thread.
  void ThreadLoop() override QN_EXCLUDES(pulseMutex);

 private:
  // Opens the buttons and the LED in one guard; exits with status 255 when that fails.
  void InitHardware();
  // Disconnects the five subscriptions, then deletes the button group and the home pin (their
  // watchers end) and after them the press timer. Main thread.
  void StopButtons();
  // Logs "Clearing color", ends a pulse and switches the LED off. Main thread.
  void ClearLed();
  std::string getBtnName(uint8_t line);

  RgbLed* rgbLed = nullptr;
  GpioPin* btHome = nullptr;
  GpioPins* btOther = nullptr;

  // PulseColor writes the pulse while the worker may run it: both take pulseMutex, so the
  // worker sees one request's parameters as one set. A new pulse (pulseRestart: the worker
  // starts its step clock again from the new pulse's step 0) or a stop (pulseHalt: the worker
  // no longer touches the LED) cuts the current step short.
  uint8_t pulseR QN_GUARDED_BY(pulseMutex) = 0;
  uint8_t pulseG QN_GUARDED_BY(pulseMutex) = 0;
  uint8_t pulseB QN_GUARDED_BY(pulseMutex) = 0;
  int32_t pulseI QN_GUARDED_BY(pulseMutex) = 0;
  uint8_t pulseMin QN_GUARDED_BY(pulseMutex) = 0;
  int32_t pulseTime QN_GUARDED_BY(pulseMutex) = 0;
  int32_t pulseSteps QN_GUARDED_BY(pulseMutex) = 1;
  bool pulseDirUp QN_GUARDED_BY(pulseMutex) = true;
  // End of the current step; worker thread only.
  std::chrono::steady_clock::time_point pulseStepEnd;

  boost::signals2::connection onBtHomeConnection;
  boost::signals2::connection onBtOtherConnection;
  boost::signals2::connection onBtHomeLostConnection;
  boost::signals2::connection onBtOtherLostConnection;
};
