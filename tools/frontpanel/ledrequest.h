// The LED requests the daemon took: method calls to it matched with their replies, as a bus
// monitor sees both.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qn::panel {

struct LedRequest {
  enum class Kind { kSteady, kPulse, kOff };
  Kind kind = Kind::kOff;
  uint8_t r = 0, g = 0, b = 0;
  double interval = 0;  // kPulse: seconds
};

// Used by the panel's one thread. A request counts once the daemon has answered it with a
// method return; an error reply (a refused interval) leaves the LED as it was.
class LedRequestTracker {
 public:
  // A call seen on the bus: sender's serial, its member, and the request it stands for.
  void OnCall(const std::string& sender, uint64_t serial, const LedRequest& request);
  // A reply seen on the bus, to destination's call replySerial; the request it accepts, if any.
  std::optional<LedRequest> OnReply(const std::string& destination, uint64_t replySerial,
                                    bool error);

  // Calls still waiting for their reply (at most kMaxPending: a call never answered is
  // forgotten once newer ones push it out).
  size_t Pending() const { return pending_.size(); }
  static constexpr size_t kMaxPending = 64;

 private:
  std::map<std::pair<std::string, uint64_t>, std::pair<uint64_t, LedRequest>> pending_;
  uint64_t order_ = 0;  // of the calls, to forget the oldest
};

// Any thread: "#ff0010", "pulse #0000ff every 2.5 s", "off".
std::string DescribeRequest(const LedRequest& request);

}  // namespace qn::panel
