// Preloaded into a program under test: its openlog/syslog calls become datagrams on the Unix
// socket named by QN_SYSLOG_SOCKET, in the form "<PRI>IDENT[PID]: TEXT" that syslog daemons get.
#undef _FORTIFY_SOURCE
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex recorderMutex;
const char* openIdent = nullptr;  // guarded by recorderMutex
int openOption = 0;               // guarded by recorderMutex
int openFacility = LOG_USER;      // guarded by recorderMutex

void Send(const std::string& record) {
  const char* path = getenv("QN_SYSLOG_SOCKET");
  if (path == nullptr || strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    return;
  }
  const int saved = errno;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);
    (void)sendto(fd, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    close(fd);
  }
  errno = saved;
}

void Record(int priority, const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();
  std::string record;
  {
    std::lock_guard<std::mutex> lock(recorderMutex);
    const int facility = (priority & LOG_FACMASK) != 0 ? (priority & LOG_FACMASK) : openFacility;
    record = "<" + std::to_string(facility | LOG_PRI(priority)) + ">" +
             (openIdent != nullptr ? openIdent : "?");
    if ((openOption & LOG_PID) != 0) {
      record += "[" + std::to_string(getpid()) + "]";
    }
  }
  record += ": " + text;
  Send(record);
}

}  // namespace

extern "C" {

void openlog(const char* ident, int option, int facility) {
  std::lock_guard<std::mutex> lock(recorderMutex);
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
