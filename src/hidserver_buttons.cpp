// HidServer's button slots: edges into the press timer, its verdicts out as bus signals.
#include <iostream>

#include "buttons.h"
#include "hidserver.h"
#include "log/log.h"

void HidServer::onBtChange(uint8_t line, GpioEdge edge, bool /*value*/) {
  if (edge == GpioEdge::Rising)
    btnTimer->RegisterPress(line);
  else
    btnTimer->RegisterRelease(line);
}

void HidServer::onShortPress(uint8_t line) {
  const std::string name = getBtnName(line);
  // The signal first: the log line's write would otherwise delay it.
  ButtonPress(name);
  std::clog << kLogDebug << "SHORT PRESS : " << name << std::endl;
}

void HidServer::onLongPress(uint8_t line) {
  const std::string name = getBtnName(line);
  ButtonLongPress(name);
  std::clog << kLogDebug << "LONG PRESS  : " << name << std::endl;
}

bool HidServer::onValidatePress(uint8_t /*line*/) {
  return true;
}

std::string HidServer::getBtnName(uint8_t line) {
  return BUTTONS.at(line);
}
