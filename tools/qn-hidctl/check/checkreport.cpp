// The report of qn-hidctl check.
#include "checkreport.h"

#include <algorithm>
#include <cstdio>

#include "signalformat.h"

namespace qn::hidctl::check {

namespace {

// Turns a filled CheckReport into a terminal table or one line of JSON, and decides whether the
// run as a whole passed. Both formatters walk the items in stored order and read only what the
// report holds; they also dereference its board pointer, so that must be set before either is
// called. An item counts as run unless its result is kNotRun, and that decides whether a time is
// printed for it. The JSON takes its overall flag from AllPassed, while the table counts successes
// itself as it writes the lines.
const char* KindKey(ItemKind kind) {
  switch (kind) {
    case ItemKind::kButton:
      return "button";
    case ItemKind::kLongPress:
      return "long-press";
    case ItemKind::kJackIn:
      return "jack-in";
    case ItemKind::kJackOut:
      return "jack-out";
    case ItemKind::kLedColor:
      return "led-color";
    case ItemKind::kLedPulse:
      return "led-pulse";
  }
  return "?";
}

// Fixed-point text: 1.234 gives "1.2" with one decimal (the table) and "1.234" with three (the
// JSON, which pastes it in as a bare number).
std::string Seconds(double seconds, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

// Text that fills or exceeds its column still gets one space, so it never runs into the next:
// width 9 adds four spaces to "1.2 s".
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

bool AllPassed(const CheckReport& report) {
  // all_of holds for an empty list, so a report without items passes as long as endedEarly is
  // empty.
  return report.endedEarly.empty() &&
         std::all_of(report.items.begin(), report.items.end(),
                     [](const ItemReport& item) { return IsSuccess(item.verdict.result); });
}

std::string FormatReportText(const CheckReport& report) {
  // Starts at the length of the heading "item", so the heading fits even when the names are
  // shorter.
  size_t nameWidth = 4;
  for (const ItemReport& item : report.items)
    nameWidth = std::max(nameWidth, item.item.name.size());
  nameWidth += 2;
  std::string text = "Check of the " + std::string(report.board->description) + " (daemon " +
                     report.daemon + " on " + report.bus + "), " + LocalTimestamp(report.started) +
                     "\n";
  text += Padded("item", nameWidth) + Padded("result", 12) + Padded("time", 9) + "detail\n";
  std::vector<std::string> failed;
  size_t passed = 0;
  for (const ItemReport& item : report.items) {
    const bool ran = item.verdict.result != Result::kNotRun;
    std::string line =
        Padded(item.item.name, nameWidth) + Padded(ResultName(item.verdict.result), 12) +
        Padded(ran ? Seconds(item.seconds, 1) + " s" : "-", 9) + Printable(item.verdict.detail);
    // An empty detail would leave the padding of the time column at the end of the line.
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    text += line + "\n";
    // Whatever is not a success lands in failed, so items not run or unanswered are named there
    // too: three passes, one wrong and one not run read "3 of 5 passed" with two names.
    if (IsSuccess(item.verdict.result))
      ++passed;
    else
      failed.push_back(item.item.name);
  }
  text += std::to_string(passed) + " of " + std::to_string(report.items.size()) + " passed";
  if (!failed.empty()) {
    std::string names;
    for (const std::string& name : failed)
      names += (names.empty() ? "" : ", ") + name;
    text += "; failed: " + names;
  }
  text += "\n";
  if (!report.endedEarly.empty())
    text += "The check ended early: " + report.endedEarly + "\n";
  return text;
}

std::string FormatReportJson(const CheckReport& report) {
  std::string json =
      "{\"board\":" + JsonString(report.board->key) + ",\"daemon\":" + JsonString(report.daemon) +
      ",\"started\":" + JsonString(UtcTimestamp(report.started)) +
      ",\"finished\":" + JsonString(UtcTimestamp(report.finished)) +
      ",\"passed\":" + (AllPassed(report) ? "true" : "false") +
      ",\"endedEarly\":" + (report.endedEarly.empty() ? "null" : JsonString(report.endedEarly)) +
      ",\"items\":[";
  bool first = true;
  for (const ItemReport& item : report.items) {
    // An item not run has a zero finished time, which would print as a date in 1970; null is
    // written instead.
    const bool ran = item.verdict.result != Result::kNotRun;
    json += first ? "" : ",";
    first = false;
    json += "{\"name\":" + JsonString(item.item.name) +
            ",\"kind\":" + JsonString(KindKey(item.item.kind)) +
            ",\"result\":" + JsonString(ResultName(item.verdict.result)) +
            ",\"seconds\":" + (ran ? Seconds(item.seconds, 3) : "null") +
            ",\"time\":" + (ran ? JsonString(UtcTimestamp(item.finished)) : "null") +
            ",\"detail\":" + JsonString(item.verdict.detail) + ",\"got\":[";
    // others is filled for kWrong, so for other results "got" stays an empty array.
    for (size_t i = 0; i < item.verdict.others.size(); ++i)
      json += (i ? "," : "") + JsonString(item.verdict.others[i]);
    json += "]}";
  }
  json += "]}";
  return json;
}

}  // namespace qn::hidctl::check
