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
  std::clog << kLogDebug << "SHORT PRESS : " << name << std::endl;
  ButtonPress(name);
}

void HidServer::onLongPress(uint8_t line) {
  const std::string name = getBtnName(line);
  std::clog << kLogDebug << "LONG PRESS  : " << name << std::endl;
  ButtonLongPress(name);
}

bool HidServer::onValidatePress(uint8_t /*line*/) {
  return true;
}

std::string HidServer::getBtnName(uint8_t line) {
  return BUTTONS.at(line);
}
