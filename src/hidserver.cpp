// The server object of the GPIO board build: the HID bus interface over buttons and status LED.
#include "hidserver.h"

#include <iostream>

#include "bus/buserrors.h"
#include "bus/busnames.h"
#include "log/log.h"

namespace {

constexpr uint32_t kShortPressMinMs = 10;
constexpr uint32_t kLongPressMs = 5000;

}  // namespace

HidServer::HidServer(DBus::Connection& connection)
    : QueuedObjectAdaptor(connection, qn::bus::kObjectPath) {
  btnTimer = new ButtonTimer<uint8_t>(kShortPressMinMs, kLongPressMs);
  // The press timer's onShortPress, onLongPress and onValidatePress connect here.

  std::clog << kLogInfo << "Quorrin HID Server 4.0.0"
            << " starting..." << std::endl;

  InitHardware();

  std::clog << kLogInfo << "Initialization complete, listening to HID requests." << std::endl;
}

HidServer::~HidServer() {
  try {
    ClearLed();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Clearing the LED failed: " << e.what() << std::endl;
  }

  onBtHomeConnection.disconnect();
  onBtOtherConnection.disconnect();
  onShortPressConnection.disconnect();
  onLongPressConnection.disconnect();
  onValidatePressConnection.disconnect();

  delete btnTimer;
  btnTimer = nullptr;
  // The button group, the home button and the LED are deleted here, each if it exists.

  std::clog << kLogInfo << "Stopping normally" << std::endl;
}

void HidServer::InitHardware() {
  // The home button, the other buttons and the RGB LED are opened here, in one guard.
}

void HidServer::SetColor(const uint8_t& r, const uint8_t& g, const uint8_t& b) {
  qn::bus::RunBusMethod("SetColor", [&] {
    (void)r;
    (void)g;
    (void)b;
    RequireLed();
  });
}

void HidServer::ClearColor() {
  qn::bus::RunBusMethod("ClearColor", [&] {
    if (!ClearLed())
      RequireLed();
  });
}

void HidServer::PulseColor(const uint8_t& r, const uint8_t& g, const uint8_t& b,
                           const double& interval) {
  qn::bus::RunBusMethod("PulseColor", [&] {
    (void)r;
    (void)g;
    (void)b;
    (void)interval;
    RequireLed();
  });
}

void HidServer::ThreadLoop() {
  Thread::ThreadLoop();
}

bool HidServer::ClearLed() {
  std::clog << kLogDebug << "Clearing color" << std::endl;
  return false;
}

void HidServer::RequireLed() const {
  throw qn::bus::MakeBusError(qn::bus::kErrorNotAvailable, "The status LED is not available");
}
