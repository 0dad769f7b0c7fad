// Rows of the benchmark table: a figure beside the floor it is judged against, their ratio, the
// goal.
#pragma once

#include <string>
#include <vector>

namespace qn::bench {

// One measured figure. A row with a floor prints value / floor; the goal is either a bound on
// that ratio (goalRatio) or a bound on the value itself (goalMax), or none (both 0).
struct Figure {
  std::string group;  // what was measured, e.g. "gpio idle, steady colour"
  std::string name;   // e.g. "wake-ups/s"
  double value = 0;
  std::string unit;
  std::string floorName;  // empty: no floor
  double floorValue = 0;
  double goalRatio = 0;
  double goalMax = 0;
};

// Prints one tab-separated "figure" line on standard output (scripts/bench makes the table).
// Main thread of a benchmark program.
void Report(const Figure& figure);

// A note printed with the table (why a figure is what it is, what was left out).
void Note(const std::string& text);

// Writes samples, one per line, to $QN_BENCH_OUT/<name>.txt when that variable names a directory.
void WriteSamples(const std::string& name, const std::vector<double>& samples);

}  // namespace qn::bench
