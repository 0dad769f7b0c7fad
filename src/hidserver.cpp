// The server object of the GPIO board build: construction with the hardware, and the stop.
#include "hidserver.h"

#include <boost/bind/bind.hpp>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "boards/gpio_board.h"
#include "bus/busnames.h"
#include "bus/hiddispatcher.h"
#include "buttons.h"
#include "gpio/process_end.h"
#include "log/log.h"

namespace {

using qn::boards::gpio_board::kLedBlue;
using qn::boards::gpio_board::kLedGreen;
using qn::boards::gpio_board::kLedRed;
using qn::boards::gpio_board::kLongPressMs;
using qn::boards::gpio_board::kShortPressMinMs;

// Status 255: the hardware could not be opened.
constexpr int kExitHardwareFailed = -1;

}  // namespace

HidServer::HidServer(DBus::Connection& connection)
    : HidServerBase(connection, this, kShortPressMinMs, kLongPressMs, "4.0.0") {
  InitHardware();

  std::clog << kLogInfo << "Initialization complete, listening to HID requests." << std::endl;
}

HidServer::~HidServer() {
  ReleaseHardware();
  std::clog << kLogInfo << "Stopping normally" << std::endl;
}

void HidServer::ReleaseHardware() {
  try {
    ClearLed();
  } catch (const std::exception& e) {
    std::clog << kLogErr << "Clearing the LED failed: " << e.what() << std::endl;
  }

  StopButtons();
  delete rgbLed;
  rgbLed = nullptr;
}

bool HidServer::WorkersAlive() {
  return btnTimer != nullptr && btnTimer->WorkerAlive() &&
         (btHome == nullptr || btHome->WatcherAlive()) &&
         (btOther == nullptr || btOther->WatcherAlive());
}

void HidServer::onWatchLost(const std::string& what) {
  qn::bus::HidDispatcher::ForProcess().Fail("Cannot watch the buttons: " + what);
}

void HidServer::InitHardware() {
  using boost::placeholders::_1;
  using boost::placeholders::_2;
  using boost::placeholders::_3;
  const auto onLost = boost::bind(&HidServer::onWatchLost, this, _1);
  try {
    std::clog << kLogInfo << "Connecting to Home button";
    btHome = new GpioPin(kHomeButtonLine);
    std::clog << kLogInfo << ".";
    onBtHomeConnection =
        btHome->onChange.connect(boost::bind(&HidServer::onBtChange, this, _1, _2, _3));
    onBtHomeLostConnection = btHome->onWatchLost.connect(onLost);
    std::clog << kLogInfo << ".";
    btHome->Listen(GpioEdge::Both, GpioPullup::PullUp, ButtonsActiveLow({kHomeButtonLine}));
    std::clog << kLogInfo << "." << std::endl;

    std::clog << kLogInfo << "Connecting to other buttons";
    btOther = new GpioPins(BUTTONS_REGULAR);
    std::clog << kLogInfo << ".";
    onBtOtherConnection =
        btOther->onChange.connect(boost::bind(&HidServer::onBtChange, this, _1, _2, _3));
    onBtOtherLostConnection = btOther->onWatchLost.connect(onLost);
    std::clog << kLogInfo << ".";
    btOther->Listen(GpioEdge::Both, GpioPullup::PullUp, ButtonsActiveLow(BUTTONS_REGULAR));
    std::clog << kLogInfo << "." << std::endl;

    // A DMA engine failure while the LED is built ends the process from inside the engine: the
    // watchers and the timer stop before that exit, as on the other exit paths.
    wpp::set_before_end([](void* server) { static_cast<HidServer*>(server)->StopButtons(); }, this);
    rgbLed = new RgbLed(kLedRed, kLedGreen, kLedBlue);
    wpp::set_before_end(nullptr, nullptr);
  } catch (const std::exception& e) {
    std::clog << kLogCrit << std::endl
              << "Fatal error during hardware initialization: " << e.what() << std::endl
              << "Quitting now... " << std::endl;
    wpp::set_before_end(nullptr, nullptr);
    // No watcher or timer may still run while exit() destroys what their slots reach.
    StopButtons();
    exit(kExitHardwareFailed);
  }
}

void HidServer::StopButtons() {
  onBtHomeConnection.disconnect();
  onBtOtherConnection.disconnect();
  onShortPressConnection.disconnect();
  onLongPressConnection.disconnect();
  onValidatePressConnection.disconnect();
  onBtHomeLostConnection.disconnect();
  onBtOtherLostConnection.disconnect();
  // disconnect() does not wait for a slot already running on a watcher, and such a slot calls
  // into the press timer: the watchers are joined (their pins deleted) before the timer goes.
  delete btOther;
  btOther = nullptr;
  delete btHome;
  btHome = nullptr;
  delete btnTimer;
  btnTimer = nullptr;
}
