// The pulse on the simulated board, sampled over time: its levels and step times, its end by
// SetColor and ClearColor, and a second request restarting it from dark on the same worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gpioboardtest.h"

namespace qn::e2e {
namespace {

using std::chrono::milliseconds;

// Width at pulse step k (counted from the request) of a channel of full value `full`.
using StepWidth = std::function<long(long k)>;

StepWidth PulseWidths(int full, long steps) {
  return [=](long k) {
    const long phase = k % (2 * steps);
    const long level = phase <= steps ? phase : 2 * steps - phase;
    return GammaWidth(static_cast<int>(full * level / steps));
  };
}

struct Fit {
  size_t matched = 0;    // observed changes placed on a step
  size_t made = 0;       // changes the pulse makes over the steps observed
  size_t expected = 0;   // of those, the changes the readings can show (below)
  long lastStep = 0;     // step of the last change observed
  double stepUs = 0;     // least-squares time per step
  size_t torn = 0;       // readings taken halfway through a width change
  std::string mismatch;  // a change the pulse never makes there, if any
};

// Places every change of width seen in `samples` on the next step where the pulse makes that
// change (a sampling gap may hide some), and fits change time against step number. A reading
// taken while the daemon rewrites the mask words lies between the old and the new width; such a
// torn reading is passed over, the last reading of all included.
Fit FitToPulse(const std::vector<WidthSample>& samples, const StepWidth& width, long maxStep) {
  Fit fit;
  std::vector<std::pair<double, double>> points;  // (step, microseconds)
  long k = 0;
  long previous = -2;
  for (size_t i = 0; i < samples.size(); ++i) {
    const WidthSample& s = samples[i];
    if (s.width == previous)
      continue;
    if (previous == -2) {
      if (s.width != width(0)) {
        fit.mismatch = "first width " + std::to_string(s.width);
        return fit;
      }
      previous = s.width;
      continue;
    }
    long next = k + 1;
    while (next <= maxStep && !(width(next) == s.width && width(next - 1) != s.width))
      ++next;
    if (next > maxStep) {
      // Bracketed by the next different width read (a change held up midway reads the same
      // torn width many times), or, at the end of the readings, by the next width the pulse
      // steps to.
      size_t j = i + 1;
      while (j < samples.size() && samples[j].width == s.width)
        ++j;
      long step = k + 1;
      while (step < maxStep && width(step) == previous)
        ++step;
      const long after = j < samples.size() ? samples[j].width : width(step);
      // Readings slower than the steps may miss the changes around the torn one: then it lies
      // within one of the changes the pulse makes before the step of the next width read.
      long afterStep = k + 1;
      while (afterStep < maxStep && !(width(afterStep) == after && width(afterStep - 1) != after))
        ++afterStep;
      bool inAMissedChange = false;
      for (long m = k; m < afterStep && !inAMissedChange; ++m)
        inAMissedChange = std::min(width(m), width(m + 1)) < s.width &&
                          s.width < std::max(width(m), width(m + 1));
      if ((std::min(previous, after) < s.width && s.width < std::max(previous, after)) ||
          inAMissedChange) {
        ++fit.torn;  // one for the change, however long it was held up
        i = j - 1;
        continue;
      }
      fit.mismatch = "width " + std::to_string(s.width) + " after step " + std::to_string(k) +
                     " at " + std::to_string(s.at.count()) + " us";
      return fit;
    }
    k = next;
    previous = s.width;
    ++fit.matched;
    points.emplace_back(static_cast<double>(k), static_cast<double>(s.at.count()));
  }
  fit.lastStep = k;
  for (long i = 1; i <= k; ++i)
    fit.made += width(i) != width(i - 1) ? 1 : 0;
  double sk = 0, st = 0, skk = 0, skt = 0;
  for (const auto& [step, us] : points) {
    sk += step;
    st += us;
    skk += step * step;
    skt += step * us;
  }
  const double n = static_cast<double>(points.size());
  if (points.size() < 2)
    return fit;
  fit.stepUs = (n * skt - sk * st) / (n * skk - sk * sk);
  // Two readings show at most one change between them: the changes the readings can show are
  // the gaps between neighbouring readings across which the pulse, timed by the fit, changes
  // the width. Readings faster than the steps show every change (an emulated sampler on an
  // ARMv5 core, whose atomics go through the kernel's helpers, may be slower).
  const double startUs = (st - fit.stepUs * sk) / n;
  auto stepAt = [&](const WidthSample& s) {
    return std::max(0L, static_cast<long>(std::floor((static_cast<double>(s.at.count()) - startUs) /
                                                     fit.stepUs)));
  };
  for (size_t i = 1; i < samples.size() && stepAt(samples[i]) <= k; ++i)
    fit.expected += width(stepAt(samples[i])) != width(stepAt(samples[i - 1])) ? 1 : 0;
  return fit;
}

class PulseTest : public GpioBoardTest {};

TEST_F(PulseTest, TwoSecondRedPulseStepsThroughTheRedLevelsEvery31250Us) {
  StartBoard();
  ASSERT_TRUE(PulseColor(255, 0, 0, 2.0).ok);
  const auto samples = SampleWidths(kRedLine, milliseconds(2400));
  const Fit fit = FitToPulse(samples, PulseWidths(255, 32), 200);
  ASSERT_EQ(fit.mismatch, "") << samples.size() << " samples";
  // A whole period and more: up to full red, down to dark, and up again.
  EXPECT_GE(fit.lastStep, 70);
  EXPECT_GE(fit.matched * 10, fit.expected * 9)
      << fit.matched << " of " << fit.expected << " (the pulse made " << fit.made << ")";
  EXPECT_LE(fit.torn * 10, fit.matched) << fit.torn << " torn readings";
  EXPECT_NEAR(fit.stepUs, 31250, 31250 * 0.03);
  EXPECT_NEAR(fit.stepUs * 64, 2000000, 2000000 * 0.03) << "period";
  EXPECT_EQ(Width(kGreenLine), 0);
  EXPECT_EQ(Width(kBlueLine), 0);
  EXPECT_TRUE(server->WaitForStderrLine("Got pulse color request: RGB(255,0,0)"));
  // The full colour, and the dark level, are reached exactly.
  long peak = 0;
  for (const WidthSample& s : samples)
    peak = std::max(peak, s.width);
  EXPECT_EQ(peak, 2047);
}

TEST_F(PulseTest, TenSecondPulseTakes320StepsOf15625UsToTheFullColour) {
  StartBoard();
  ASSERT_TRUE(PulseColor(0, 0, 255, 10.0).ok);
  const auto samples = SampleWidths(kBlueLine, milliseconds(5400));
  const Fit fit = FitToPulse(samples, PulseWidths(255, 320), 1000);
  ASSERT_EQ(fit.mismatch, "") << samples.size() << " samples";
  EXPECT_GE(fit.lastStep, 330);  // past the full colour at step 320, falling again
  EXPECT_GE(fit.matched * 10, fit.expected * 9)
      << fit.matched << " of " << fit.expected << " (the pulse made " << fit.made << ")";
  EXPECT_LE(fit.torn * 10, fit.matched) << fit.torn << " torn readings";
  EXPECT_NEAR(fit.stepUs, 15625, 15625 * 0.03);
  // The full colour comes about 5 s after the request.
  for (const WidthSample& s : samples) {
    if (s.width == 2047) {
      EXPECT_NEAR(static_cast<double>(s.at.count()), 5000000, 5000000 * 0.03);
      break;
    }
  }
}

struct EndCase {
  const char* name;
  bool clear;  // ClearColor, else SetColor(0, 255, 0)
};

class PulseEndTest : public GpioBoardTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PulseEndTest, AnotherRequestEndsThePulseWithinOneStep) {
  StartBoard();
  ASSERT_TRUE(PulseColor(255, 255, 255, 2.0).ok);
  std::this_thread::sleep_for(milliseconds(400));
  const CallResult reply = GetParam().clear ? ClearColor() : SetColor(0, 255, 0);
  ASSERT_TRUE(reply.ok) << reply.errorMessage;
  const Widths want = GetParam().clear ? Widths{0, 0, 0} : GammaWidths(0, 255, 0);
  EXPECT_EQ(Led(), want);
  // Nothing moves any more: no step of the pulse comes after the reply.
  for (const WidthSample& s : SampleWidths(kRedLine, milliseconds(300)))
    ASSERT_EQ(s.width, want.r) << "at " << s.at.count() << " us";
  EXPECT_EQ(Led(), want);
  if (GetParam().clear) {
    // Dark means dark: every line of the LED is left low.
    for (int line : {kRedLine, kGreenLine, kBlueLine})
      EXPECT_EQ(Level(line), 0) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, PulseEndTest,
                         ::testing::Values(EndCase{"SetColor", false}, EndCase{"ClearColor", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseTest, SecondPulseRestartsFromDarkOnTheSameWorker) {
  StartBoard();
  const int idle = ThreadCount(server->Pid());
  ASSERT_TRUE(PulseColor(255, 0, 0, 2.0).ok);
  std::this_thread::sleep_for(milliseconds(700));  // red is near its full level
  EXPECT_GT(Width(kRedLine), 500);
  const int pulsing = ThreadCount(server->Pid());
  EXPECT_EQ(pulsing, idle + 1);
  ASSERT_TRUE(PulseColor(0, 255, 0, 1.0).ok);
  // Green from dark at 15 625 us a step, red gone at once.
  const auto samples = SampleWidths(kGreenLine, milliseconds(700));
  const Fit fit = FitToPulse(samples, PulseWidths(255, 32), 200);
  ASSERT_EQ(fit.mismatch, "");
  EXPECT_GE(fit.lastStep, 34);
  EXPECT_NEAR(fit.stepUs, 15625, 15625 * 0.05);
  EXPECT_EQ(Width(kRedLine), 0);
  EXPECT_EQ(ThreadCount(server->Pid()), pulsing);
  // The same colour again also starts over from dark.
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(PulseColor(0, 255, 0, 1.0).ok);
  long lowest = 2048;
  for (const WidthSample& s : SampleWidths(kGreenLine, milliseconds(40)))
    lowest = std::min(lowest, s.width);
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(ThreadCount(server->Pid()), pulsing);
}

}  // namespace
}  // namespace qn::e2e
