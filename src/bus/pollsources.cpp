// The watch and timeout objects that the bus library registers with HidDispatcher.
#include "bus/pollsources.h"

namespace qn::bus {

PollTimeout::PollTimeout(DBus::Timeout::Internal* internal) : DBus::Timeout(internal) {
  Rearm();
}

void PollTimeout::toggle() {
  Rearm();
}

void PollTimeout::Rearm() {
  deadline_ = Clock::now() + std::chrono::milliseconds(interval());
}

}  // namespace qn::bus
