// Rows of the benchmark table: a figure beside the floor it is judged against, their ratio, the
// goal.
#include "figures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qn::bench {

namespace {

// Three significant digits, except from 1000 up in size, where %.3g would turn 12345 into
// 1.23e+04.
std::string Number(double v) {
  char text[64];
  if (v != 0 && (v < 0.01 && v > -0.01))
    snprintf(text, sizeof text, "%.3g", v);
  else if (v >= 1000 || v <= -1000)
    snprintf(text, sizeof text, "%.0f", v);
  else
    snprintf(text, sizeof text, "%.3g", v);
  return text;
}

}  // namespace

void Report(const Figure& f) {
  std::string ratio = "-";
  std::string goal = "-";
  std::string verdict = "-";
  // Requiring a positive floor also keeps the division away from zero. A value of 132 on a floor
  // of 120 prints 1.10x.
  if (!f.floorName.empty() && f.floorValue > 0) {
    char text[32];
    snprintf(text, sizeof text, "%.2fx", f.value / f.floorValue);
    ratio = text;
  }
  // A ratio goal takes precedence over goalMax, which is judged only when there is no ratio goal
  // or no positive floor. The verdict uses the unrounded ratio: 1.204 against a goal of 1.2 prints
  // as 1.20x and is still a MISS.
  if (f.goalRatio > 0 && f.floorValue > 0) {
    char text[32];
    snprintf(text, sizeof text, "<= %.2fx", f.goalRatio);
    goal = text;
    verdict = f.value / f.floorValue <= f.goalRatio ? "ok" : "MISS";
  } else if (f.goalMax > 0) {
    goal = "< " + Number(f.goalMax) + " " + f.unit;
    verdict = f.value < f.goalMax ? "ok" : "MISS";
  }
  std::ostringstream line;
  line << "figure\t" << f.group << "\t" << f.name << "\t" << Number(f.value) << "\t" << f.unit
       << "\t" << (f.floorName.empty() ? "-" : f.floorName) << "\t"
       << (f.floorName.empty() ? "-" : Number(f.floorValue)) << "\t" << ratio << "\t" << goal
       << "\t" << verdict << "\n";
  fputs(line.str().c_str(), stdout);
  // Flushed row by row, so that rows already reported survive an abrupt end of the program when
  // the output is a pipe.
  fflush(stdout);
}

void Note(const std::string& text) {
  printf("note\t%s\n", text.c_str());
  fflush(stdout);
}

void WriteSamples(const std::string& name, const std::vector<double>& samples) {
  const char* dir = getenv("QN_BENCH_OUT");
  if (dir == nullptr || *dir == '\0')
    return;
  // Opening truncates, so a name used twice keeps only the later samples.
  std::ofstream out(std::string(dir) + "/" + name + ".txt");
  for (double s : samples)
    out << s << "\n";
}

}  // namespace qn::bench
