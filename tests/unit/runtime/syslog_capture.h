// Records what the test binary sends to syslog (its openlog/syslog calls are replaced).
#pragma once

#include <string>
#include <vector>

struct SyslogRecord {
  int priority;
  std::string text;   // the formatted record
  std::string ident;  // the identity that openlog was given, read at the time of the record
  std::string format;

  bool operator==(const SyslogRecord& other) const {
    return priority == other.priority && text == other.text;
  }
};

// Any thread.
class SyslogCapture {
 public:
  static void Clear();
  static std::vector<SyslogRecord> Records();
  static int OpenlogOption();
  static int OpenlogFacility();
};
