// Interposed ioctl, read and write: one table load for descriptors no device owns.
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "real_libc.h"
#include "routing.h"

extern "C" {

// Replaces libc's ioctl, read and write. Each call is first offered to the routing layer; a value
// from there is returned as the result, and an empty optional sends the unchanged arguments on to
// the real function.
int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  // Fetched as a pointer whatever the request is, then passed along uninterpreted.
  void* arg = va_arg(args, void*);
  va_end(args);
  if (std::optional<long> r = qnhwsim::RouteIoctl(fd, request, arg))
    return static_cast<int>(*r);
  return qnhwsim::libc::Ioctl(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t count) {
  if (std::optional<long> r = qnhwsim::RouteRead(fd, buf, count))
    return *r;
  return qnhwsim::libc::Read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
  if (std::optional<long> r = qnhwsim::RouteWrite(fd, buf, count))
    return *r;
  return qnhwsim::libc::Write(fd, buf, count);
}

}  // extern "C"
