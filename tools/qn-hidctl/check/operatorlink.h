// What qn-hidctl check waits on: the daemon's signals, the operator's answers on standard input,
// Ctrl-C, the daemon leaving the bus and the bus itself; one wait for all of them.
#pragma once

#include <systemd/sd-bus.h>

#include <deque>
#include <string>

#include "hidsignal.h"
#include "pressjudge.h"
#include "signalwatch.h"

namespace qn::hidctl::check {

struct LinkEvent {
  enum Kind {
    kSignal,       // signal: one of the daemon's
    kAnswer,       // line: a line the operator typed, without its end
    kInputClosed,  // standard input ended
    kStop,         // SIGINT or SIGTERM
    kDaemonLeft,   // the daemon that was checked is no longer the owner of the name
    kBusLost,      // detail: why
    kDeadline,     // the deadline passed first
  };
  Kind kind = kDeadline;
  tools::HidSignal signal;
  std::string line;
  std::string detail;
};

// Used by the one thread that runs the check; blocks SIGINT and SIGTERM for the process while
// it exists and takes them from a descriptor instead.
class OperatorLink {
 public:
  // Throws std::runtime_error when the signals cannot be watched.
  explicit OperatorLink(sd_bus* bus);
  ~OperatorLink();
  OperatorLink(const OperatorLink&) = delete;
  OperatorLink& operator=(const OperatorLink&) = delete;

  // The daemon's unique name when the link was made; empty when it was not running.
  const std::string& Daemon() const { return daemon_; }

  // The next event, or kDeadline once deadline has passed. Standard input is read only while
  // answers are wanted (the operator's lines wait in it otherwise).
  LinkEvent Next(Clock::time_point deadline, bool wantAnswers);
  // Forgets every line typed so far and every signal not yet taken, before a new question.
  void DiscardInput();
  void DiscardSignals() { signals_.clear(); }

 private:
  bool ProcessBus(std::string& error);
  bool TakeLine(std::string& line);

  sd_bus* bus_;
  std::deque<tools::HidSignal> signals_;
  bool daemonLeft_ = false;
  std::string daemon_;
  tools::SignalWatch watch_;
  int stopFd_ = -1;
  sigset_t previousMask_{};
  std::string input_;  // read from standard input, not yet a whole line
  bool inputClosed_ = false;
};

}  // namespace qn::hidctl::check
