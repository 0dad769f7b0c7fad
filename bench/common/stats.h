// Order statistics of a set of latency samples.
#pragma once

#include <cstddef>
#include <vector>

namespace qn::bench {

struct Summary {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
  size_t count = 0;
};

// Nearest-rank percentiles of samples (any order); all zero when there are none. Any thread.
Summary Summarize(std::vector<double> samples);

}  // namespace qn::bench
