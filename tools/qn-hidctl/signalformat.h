// One line per received signal, for people (text) or for scripts (JSON).
#pragma once

#include <ctime>
#include <string>

#include "hidsignal.h"

namespace qn::hidctl {

// Any thread. Local time with milliseconds and the UTC offset, as "2026-12-24T10:15:03.123+01:00".
std::string LocalTimestamp(const timespec& when);
// Any thread. UTC with milliseconds, as "2026-12-24T09:15:03.123Z".
std::string UtcTimestamp(const timespec& when);

// Any thread. "<local time> <member> [<button>]"; control characters in the button shown as '?'
// so that no received text can drive the terminal.
std::string FormatSignalText(const timespec& when, const qn::tools::HidSignal& signal);
// Any thread. {"time":"<UTC>","signal":"<member>"[,"button":"<button>"]}, JSON-escaped.
std::string FormatSignalJson(const timespec& when, const qn::tools::HidSignal& signal);

// Any thread. text with its control characters shown as '?', so that no received text can
// drive the terminal.
std::string Printable(const std::string& text);

// Any thread. text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace qn::hidctl
