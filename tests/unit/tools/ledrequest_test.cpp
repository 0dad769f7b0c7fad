// The LED requests the panel shows: a call counts once the daemon answered it with a return,
// matched by the caller and the call's serial; refusals and strangers' replies change nothing.
#include "ledrequest.h"

#include <gtest/gtest.h>

namespace qn::panel {
namespace {

LedRequest Steady(uint8_t r, uint8_t g, uint8_t b) {
  LedRequest request;
  request.kind = LedRequest::Kind::kSteady;
  request.r = r;
  request.g = g;
  request.b = b;
  return request;
}

TEST(LedRequestTest, AReturnAcceptsTheCallOfItsCallerAndSerialOnly) {
  LedRequestTracker tracker;
  tracker.OnCall(":1.5", 7, Steady(255, 0, 16));
  tracker.OnCall(":1.6", 7, Steady(1, 2, 3));
  // A reply to another caller's serial 8, or to :1.5's serial 8, is not this call's.
  EXPECT_FALSE(tracker.OnReply(":1.7", 7, false));
  EXPECT_FALSE(tracker.OnReply(":1.5", 8, false));
  const auto accepted = tracker.OnReply(":1.5", 7, false);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(DescribeRequest(*accepted), "#ff0010");
  // Answered once: a second reply to it is nobody's.
  EXPECT_FALSE(tracker.OnReply(":1.5", 7, false));
  EXPECT_EQ(tracker.Pending(), 1U);
}

TEST(LedRequestTest, AnErrorReplyAcceptsNothingAndEndsTheCall) {
  LedRequestTracker tracker;
  LedRequest pulse = Steady(0, 0, 255);
  pulse.kind = LedRequest::Kind::kPulse;
  pulse.interval = 0.01;
  tracker.OnCall(":1.5", 3, pulse);
  EXPECT_FALSE(tracker.OnReply(":1.5", 3, true));
  EXPECT_FALSE(tracker.OnReply(":1.5", 3, false));
  EXPECT_EQ(tracker.Pending(), 0U);
}

TEST(LedRequestTest, CallsNeverAnsweredAreForgottenOldestFirst) {
  LedRequestTracker tracker;
  for (uint64_t serial = 1; serial <= LedRequestTracker::kMaxPending + 10; ++serial)
    tracker.OnCall(":1.5", serial, Steady(0, 0, static_cast<uint8_t>(serial)));
  EXPECT_EQ(tracker.Pending(), LedRequestTracker::kMaxPending);
  EXPECT_FALSE(tracker.OnReply(":1.5", 10, false));
  const auto newest = tracker.OnReply(":1.5", LedRequestTracker::kMaxPending + 10, false);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->b, LedRequestTracker::kMaxPending + 10);
  EXPECT_TRUE(tracker.OnReply(":1.5", 11, false));
}

TEST(LedRequestTest, DescribesEachKind) {
  LedRequest pulse = Steady(0, 0, 255);
  pulse.kind = LedRequest::Kind::kPulse;
  pulse.interval = 2.5;
  EXPECT_EQ(DescribeRequest(pulse), "pulse #0000ff every 2.5 s");
  pulse.interval = 86400;
  EXPECT_EQ(DescribeRequest(pulse), "pulse #0000ff every 86400 s");
  LedRequest off;
  off.kind = LedRequest::Kind::kOff;
  EXPECT_EQ(DescribeRequest(off), "off");
  EXPECT_EQ(DescribeRequest(Steady(10, 171, 205)), "#0aabcd");
}

}  // namespace
}  // namespace qn::panel
