// Replaces the C library's syslog entry points for this test binary and records calls.
#undef _FORTIFY_SOURCE
#include "syslog_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex captureMutex;
std::vector<SyslogRecord> records;  // guarded by captureMutex
const char* openIdent = nullptr;    // guarded by captureMutex
int openOption = -1;                // guarded by captureMutex
int openFacility = -1;              // guarded by captureMutex

void Record(int priority, const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  std::vector<char> buffer(text.size() + 1);
  vsnprintf(buffer.data(), buffer.size(), format, arguments);
  text.assign(buffer.data(), text.size());
  std::lock_guard<std::mutex> lock(captureMutex);
  records.push_back({priority, text, openIdent ? openIdent : "", format});
}
}  // namespace

void SyslogCapture::Clear() {
  std::lock_guard<std::mutex> lock(captureMutex);
  records.clear();
}

std::vector<SyslogRecord> SyslogCapture::Records() {
  std::lock_guard<std::mutex> lock(captureMutex);
  return records;
}

int SyslogCapture::OpenlogOption() {
  std::lock_guard<std::mutex> lock(captureMutex);
  return openOption;
}

int SyslogCapture::OpenlogFacility() {
  std::lock_guard<std::mutex> lock(captureMutex);
  return openFacility;
}

extern "C" {
void openlog(const char* ident, int option, int facility) {
  std::lock_guard<std::mutex> lock(captureMutex);
  openIdent = ident;
  openOption = option;
  openFacility = facility;
}

void closelog() {}

void vsyslog(int priority, const char* format, va_list arguments) {
  Record(priority, format, arguments);
}

void syslog(int priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Record(priority, format, arguments);
  va_end(arguments);
}

void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list arguments) {
  Record(priority, format, arguments);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Record(priority, format, arguments);
  va_end(arguments);
}
}
