// The report of qn-hidctl check: a table for the terminal, or one JSON object for the
// production line's database.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "checkplan.h"
#include "pressjudge.h"

namespace qn::hidctl::check {

struct ItemReport {
  CheckItem item;
  Verdict verdict;
  double seconds = 0;   // from the prompt to the verdict
  timespec finished{};  // wall clock at the verdict (zero for an item not run)
};

struct CheckReport {
  const BoardTraits* board = nullptr;
  std::string daemon;  // the daemon's unique name on the bus
  std::string bus;     // "the system bus" or the address
  timespec started{};
  timespec finished{};
  std::vector<ItemReport> items;
  std::string endedEarly;  // why the check stopped before its end; empty when it ran through
};

// Any thread. Every item passed (or was shown) and the check ran to its end.
bool AllPassed(const CheckReport& report);

// Any thread. The table: a heading with the board and the daemon, a line per item, a summary.
std::string FormatReportText(const CheckReport& report);
// Any thread. One JSON object on one line, times in UTC:
// {"board":"gpio","daemon":":1.7","started":"...","finished":"...","passed":true,
//  "endedEarly":null,"items":[{"name":"BTN_OK","kind":"button","result":"pass",
//  "seconds":1.234,"time":"...","detail":"","got":[]},...]}
std::string FormatReportJson(const CheckReport& report);

}  // namespace qn::hidctl::check
