// Replaces the C library's openlog and syslog entry points; the records go to OnSyslogRecord.
#undef _FORTIFY_SOURCE
#include "syslog_interposer.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "thread/mutex.h"

namespace qn::syslog_interposer {

namespace {

// Takes over the process's syslog calls: the logging entry points all end in Format, which expands
// the text and passes it on with openlog's last arguments. openMutex guards lastOpen alone, and
// LastOpenlog releases it before the sink runs, so a sink may call LastOpenlog itself.
qn::Mutex openMutex;
Openlog lastOpen QN_GUARDED_BY(openMutex);

void Format(int priority, const char* format, va_list arguments) {
  // Measuring uses up a va_list, so it works on a copy.
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One byte more for the terminator, which the record's text leaves off; a failed measurement
  // gives an empty text.
  std::vector<char> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1);
  vsnprintf(buffer.data(), buffer.size(), format, arguments);
  OnSyslogRecord({priority, std::string(buffer.data(), buffer.size() - 1), format, LastOpenlog()});
}

}  // namespace

Openlog LastOpenlog() {
  qn::MutexLocker lock(openMutex);
  return lastOpen;
}

}  // namespace qn::syslog_interposer

extern "C" {

void openlog(const char* ident, int option, int facility) {
  using namespace qn::syslog_interposer;
  qn::MutexLocker lock(openMutex);
  // Keeps the ident pointer, not a copy of its text.
  lastOpen = {true, ident, option, facility};
}

void closelog() {}

void vsyslog(int priority, const char* format, va_list arguments) {
  qn::syslog_interposer::Format(priority, format, arguments);
}

void syslog(int priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qn::syslog_interposer::Format(priority, format, arguments);
  va_end(arguments);
}

void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list arguments) {
  qn::syslog_interposer::Format(priority, format, arguments);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qn::syslog_interposer::Format(priority, format, arguments);
  va_end(arguments);
}
}
