// HidServer's listener restart: a failed interrupt listener reported to the supervisor, the
// expander and its pin opened anew with the LED as it was, and the end when that cannot be done.
#include "expander/hidserver.h"

void HidServer::onInterruptError(Thread* sender, ThreadException x) {
  // A pin already replaced needs no restart; the supervisor lives until every pin is gone.
  if (sender == nullptr || sender != listeningPin.load()) {
    return;
  }
  supervisor->ReportFailure(x.what());
}

void HidServer::RestartListener(bool logProgress, bool sendJack) {
  qn::MutexLocker lock(restartMutex);
  if (stopping) {
    return;
  }
  {
    qn::MutexLocker hardware(hardwareMutex);
    delete mcp;
    mcp = nullptr;
  }
  // The failed pin's worker has ended its loop and only returns from its report.
  RetirePin();
  initHardware(logProgress, sendJack);
  qn::MutexLocker hardware(hardwareMutex);
  RestoreLed();
}

void HidServer::GiveUpListener() {
  listenerGaveUp = true;
  DBus::default_dispatcher->leave();
}
