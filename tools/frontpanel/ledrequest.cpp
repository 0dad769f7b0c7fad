// The LED requests the daemon took: method calls to it matched with their replies, as a bus
// monitor sees both.
#include "ledrequest.h"

#include <charconv>
#include <cstdio>

namespace qn::panel {

void LedRequestTracker::OnCall(const std::string& sender, uint64_t serial,
                               const LedRequest& request) {
  // The sender is part of the key because serials are unique only within one bus connection. A
  // reused key replaces the old request and gets a fresh order number.
  pending_[{sender, serial}] = {++order_, request};
  while (pending_.size() > kMaxPending) {
    // The map is sorted by sender and serial, not age, so the oldest is found by its order number.
    auto oldest = pending_.begin();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second.first < oldest->second.first)
        oldest = it;
    }
    pending_.erase(oldest);
  }
}

std::optional<LedRequest> LedRequestTracker::OnReply(const std::string& destination,
                                                     uint64_t replySerial, bool error) {
  // A reply is addressed to the caller, so its destination is the sender stored by OnCall.
  const auto found = pending_.find({destination, replySerial});
  if (found == pending_.end())
    return std::nullopt;
  // Copied first, since the erase destroys the entry; an error reply uses up the pending call too.
  const LedRequest request = found->second.second;
  pending_.erase(found);
  if (error)
    return std::nullopt;
  return request;
}

std::string DescribeRequest(const LedRequest& request) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", request.r, request.g, request.b);
  switch (request.kind) {
    case LedRequest::Kind::kSteady:
      return hex;
    case LedRequest::Kind::kPulse: {
      char seconds[32];
      // to_chars writes the shortest text that reads back as the same number, without regard to
      // locale: 2.5 stays "2.5".
      const auto end = std::to_chars(seconds, seconds + sizeof seconds, request.interval).ptr;
      return std::string("pulse ") + hex + " every " + std::string(seconds, end) + " s";
    }
    case LedRequest::Kind::kOff:
      break;
  }
  return "off";
}

}  // namespace qn::panel
