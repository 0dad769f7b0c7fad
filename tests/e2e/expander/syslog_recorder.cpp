// Preloaded into a program under test: its openlog/syslog calls become datagrams on the Unix
// socket named by QN_SYSLOG_SOCKET, in the form "<PRI>IDENT[PID]: TEXT" that syslog daemons get.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "syslog_interposer.h"

namespace {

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

}  // namespace

namespace qn::syslog_interposer {

void OnSyslogRecord(const Record& r) {
  // Before openlog: the user facility, no identity and no process id.
  const int openFacility = r.open.opened ? r.open.facility : LOG_USER;
  const int facility = (r.priority & LOG_FACMASK) != 0 ? (r.priority & LOG_FACMASK) : openFacility;
  std::string record = "<" + std::to_string(facility | LOG_PRI(r.priority)) + ">" +
                       (r.open.ident != nullptr ? r.open.ident : "?");
  if (r.open.opened && (r.open.option & LOG_PID) != 0) {
    record += "[" + std::to_string(getpid()) + "]";
  }
  record += ": " + r.text;
  Send(record);
}

}  // namespace qn::syslog_interposer
