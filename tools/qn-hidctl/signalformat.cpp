// One line per received signal, for people (text) or for scripts (JSON).
#include "signalformat.h"

#include <cstdio>

namespace qn::hidctl {

namespace {

std::string Format(const timespec& when, bool utc) {
  tm parts{};
  const time_t seconds = when.tv_sec;
  if (utc)
    gmtime_r(&seconds, &parts);
  else
    localtime_r(&seconds, &parts);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
  char out[128];
  // Cut off, not rounded, so 999999999 ns gives 999 and never a fourth digit.
  const long millis = when.tv_nsec / 1000000;
  if (utc) {
    std::snprintf(out, sizeof out, "%s.%03ldZ", date, millis);
  } else {
    // tm_gmtoff is in seconds east of UTC, here turned into minutes. The sign is split off so that
    // it is not repeated in the minutes: -12600 s gives -210, then 210, printed as -03:30.
    const long offset = parts.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", date, millis, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
  }
  return out;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as control characters.
    // The cast keeps them out of the test, so UTF-8 text stays intact.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      c = '?';
  }
  return out;
}

std::string LocalTimestamp(const timespec& when) {
  return Format(when, false);
}

std::string UtcTimestamp(const timespec& when) {
  return Format(when, true);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string FormatSignalText(const timespec& when, const qn::tools::HidSignal& signal) {
  std::string line = LocalTimestamp(when) + " " + Printable(signal.member);
  // hasButton decides, not the text, so a signal with an empty button still gets the separating
  // space.
  if (signal.hasButton)
    line += " " + Printable(signal.button);
  return line;
}

// Line breaks inside the strings are escaped, so one signal stays one line of output. The time is
// in UTC, unlike the local time of the text form, and the button key is left out altogether when
// the signal has none.
std::string FormatSignalJson(const timespec& when, const qn::tools::HidSignal& signal) {
  std::string line =
      "{\"time\":" + JsonString(UtcTimestamp(when)) + ",\"signal\":" + JsonString(signal.member);
  if (signal.hasButton)
    line += ",\"button\":" + JsonString(signal.button);
  return line + "}";
}

}  // namespace qn::hidctl
