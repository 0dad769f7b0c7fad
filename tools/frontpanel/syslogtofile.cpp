// Preloaded into the expander board daemon by run-panel: its syslog records become lines of the
// file named by QN_PANEL_SYSLOG_FILE, the log the panel shows and run-panel reports.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Any thread: one record, one write to a file opened for appending, so that lines of
// concurrent callers never interleave.
void Record(const char* format, va_list arguments) {
  const char* path = getenv("QN_PANEL_SYSLOG_FILE");
  if (path == nullptr || *path == '\0')
    return;
  const int saved = errno;
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  vsnprintf(line.data(), line.size(), format, arguments);
  line.pop_back();
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  line += '\n';
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
  errno = saved;
}

}  // namespace

extern "C" {

void openlog(const char*, int, int) {}

void closelog() {}

void vsyslog(int, const char* format, va_list arguments) {
  Record(format, arguments);
}

void syslog(int, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Record(format, arguments);
  va_end(arguments);
}

void __vsyslog_chk(int, int, const char* format, va_list arguments) {
  Record(format, arguments);
}

void __syslog_chk(int, int, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Record(format, arguments);
  va_end(arguments);
}
}
