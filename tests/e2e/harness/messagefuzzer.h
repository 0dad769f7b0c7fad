// A seeded random message fuzzer: an outside client sends the daemon random calls and signals,
// valid and invalid, and counts the replies; some clients disconnect before theirs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hidbuild.h"

namespace qn::e2e {

struct FuzzOptions {
  uint32_t seed = 1;
  int messages = 10000;
  HidBuild build = HidBuild::kGpio;
  int batch = 64;        // messages in flight before the fuzzer waits for their replies
  int abandonEvery = 4;  // a disconnecting client after every this many batches (0: none)
};

// The LED request of a valid call, in the order the daemon executed them.
struct LedRequest {
  enum Kind { kNone, kSet, kClear, kPulse } kind = kNone;
  int r = 0, g = 0, b = 0;
  double interval = 0;
};

struct FuzzResult {
  int sent = 0;            // messages that left the fuzzer's clients
  int expectingReply = 0;  // of them, calls on the fuzzer's main client that expect a reply
  int replies = 0;         // replies and error replies those calls received
  int validLedCalls = 0;
  int abandonedClients = 0;
  int abandonedCalls = 0;               // calls whose client disconnected without waiting
  std::map<std::string, int> errors;    // error replies by name
  std::vector<std::string> unanswered;  // calls that got no reply (first few), described
  LedRequest lastValid;                 // what the LED must show at the end
};

// Runs the fuzzer against the daemon of options.build on the bus at address. Test thread.
FuzzResult RunFuzzer(const std::string& address, const FuzzOptions& options);

}  // namespace qn::e2e
