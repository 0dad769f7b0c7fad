// Replaces the C library's openlog and syslog entry points (also the _chk forms that
// _FORTIFY_SOURCE calls) in the binary or preloaded library this file is built into. Each record
// is formatted and handed to the one sink that binary defines, OnSyslogRecord.
#pragma once

#include <string>

namespace qn::syslog_interposer {

// The arguments of the last openlog call; opened is false before the first.
struct Openlog {
  bool opened = false;
  const char* ident = nullptr;
  int option = 0;
  int facility = 0;
};

// A syslog or vsyslog call: its priority argument, the formatted text, its format, and openlog's
// arguments as they were at the time of the call.
struct Record {
  int priority;
  std::string text;
  const char* format;
  Openlog open;
};

// Defined once by the binary or library that is built with the interposer; called on the thread
// that logs, under no lock of the interposer's.
void OnSyslogRecord(const Record& record);

// The arguments of the last openlog call (any thread).
Openlog LastOpenlog();

}  // namespace qn::syslog_interposer
