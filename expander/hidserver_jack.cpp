// HidServer's headphone jack: its reading on the expander and the JackState method.
#include "expander/hidserver.h"

#include <iostream>

#include "bus/buserrors.h"
#include "exception/baseexceptions.h"
#include "log/log.h"

bool HidServer::PlugIn(uint16_t value) {
  return (value & kJackKey) != 0;
}

bool HidServer::JackState() {
  bool jacked = false;
  qn::bus::RunBusMethod("JackState", [&] {
    try {
      // A restart deletes and replaces mcp under this lock, so the null test and the read share
      // one hold; null reads as unplugged.
      qn::MutexLocker lock(hardwareMutex);
      jacked = mcp != nullptr && PlugIn(mcp->getValue());
    } catch (const OperationFailedException& e) {
      std::clog << kLogErr << "Error while retrieving Jack State: " << e.what() << std::endl;
      // The exception ends here, so a failed read answers like an empty jack instead of an error
      // reply.
      jacked = false;
    }
  });
  return jacked;
}
