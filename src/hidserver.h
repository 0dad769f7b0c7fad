// The server object of the GPIO board build: the HID bus interface over buttons and status LED.
#pragma once

#include <qn-hid-server-glue.h>

#include <boost/signals2/connection.hpp>
#include <cstdint>

#include "bus/queuedobjectadaptor.h"
#include "buttontimer/buttontimer.h"
#include "thread/thread.h"

// Published at the object path of the service on the connection it is built on.
//
// Threads: construction, destruction and the bus methods run on the main thread, which runs
// the bus dispatcher. The signal emitters (ButtonPress, ButtonLongPress) may be called from any
// thread; the dispatcher thread sends the signals. ThreadLoop runs on the server's worker.
class HidServer : public vorn::zorvik::Quorrin::Hid_adaptor,
                  public DBus::IntrospectableAdaptor,
                  public qn::bus::QueuedObjectAdaptor,
                  public Thread {
 public:
  // Throws what the press timer or the bus library throw before the hardware is opened.
  explicit HidServer(DBus::Connection& connection);
  ~HidServer() override;
  HidServer(const HidServer&) = delete;
  HidServer& operator=(const HidServer&) = delete;

  // Bus methods. Failures reach the caller as error replies, never as other exceptions.
  void SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) override;
  void ClearColor() override;
  void PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                  const double& interval) override;

 protected:
  void ThreadLoop() override;

 private:
  // Opens the buttons and the LED; exits the process with status 255 when that fails.
  void InitHardware();
  // Logs "Clearing color" and switches the LED off; false when there is no LED to switch.
  bool ClearLed();
  // Throws the "not available" error reply when the LED has not been opened.
  void RequireLed() const;

  ButtonTimer<uint8_t>* btnTimer = nullptr;
  boost::signals2::connection onBtHomeConnection;
  boost::signals2::connection onBtOtherConnection;
  boost::signals2::connection onShortPressConnection;
  boost::signals2::connection onLongPressConnection;
  boost::signals2::connection onValidatePressConnection;
};
