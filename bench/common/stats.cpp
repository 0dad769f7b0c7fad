// Order statistics of a set of latency samples.
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qn::bench {

namespace {

// For 10 samples, p99 is ceil(9.9) = 10, hence index 9, and p50 is index 4. sorted must not be
// empty, or size() - 1 would wrap around.
double Rank(const std::vector<double>& sorted, double p) {
  const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

Summary Summarize(std::vector<double> samples) {
  Summary s;
  if (samples.empty())
    return s;
  // Sorts the function's own copy, so the caller's samples stay in the order they were measured.
  std::sort(samples.begin(), samples.end());
  s.count = samples.size();
  s.p50 = Rank(samples, 50);
  s.p99 = Rank(samples, 99);
  s.max = samples.back();
  s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(s.count);
  return s;
}

}  // namespace qn::bench
