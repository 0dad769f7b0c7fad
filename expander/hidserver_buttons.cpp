// HidServer's buttons: an input change as bus signals and press timing, the timer's short and
// long presses, and the buttons' names.
#include "expander/hidserver.h"

#include <iostream>

#include "boards/expander_board.h"
#include "exception/baseexceptions.h"
#include "log/log.h"

namespace {

namespace board = qn::boards::expander_board;

}  // namespace

void HidServer::keyDown(uint16_t keycode) {
  if (keycode == kJackKey) {
    JackIn();
    return;
  }
  ButtonDown(getBtnName(keycode));
  btnTimer->RegisterPress(keycode);
}

void HidServer::keyUp(uint16_t keycode) {
  if (keycode == kJackKey) {
    JackOut();
    return;
  }
  ButtonUp(getBtnName(keycode));
  btnTimer->RegisterRelease(keycode);
}

void HidServer::onShortPress(uint16_t keycode) {
  ButtonPress(getBtnName(keycode));
  std::clog << kLogDebug << "SHORT PRESS : " << getBtnName(keycode) << std::endl;
}

void HidServer::onLongPress(uint16_t keycode) {
  ButtonLongPress(getBtnName(keycode));
  std::clog << kLogDebug << "LONG PRESS  : " << getBtnName(keycode) << std::endl;
}

bool HidServer::onValidatePress(uint16_t keycode) {
  try {
    qn::MutexLocker lock(hardwareMutex);
    return mcp != nullptr && (mcp->getValue() & keycode) != 0;
  } catch (const OperationFailedException& e) {
    // Not reported as a long press; the timer goes on timing the other buttons.
    std::clog << kLogErr << "Error while validating a long press: " << e.what() << std::endl;
    return false;
  }
}

std::string HidServer::getBtnName(uint16_t keycode) {
  for (const qn::boards::ExpanderButton& button : board::kButtons) {
    if (qn::boards::PinBit(button.pin) == keycode) {
      return button.name;
    }
  }
  return keycode == kJackKey ? board::kJackName : board::kNoButtonName;
}
