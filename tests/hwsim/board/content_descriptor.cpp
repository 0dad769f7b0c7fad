// Read-only descriptors that serve a fixed text, as the kernel serves /proc and device-tree files.
#include "board/content_descriptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "core/real_libc.h"

namespace qnhwsim::board {

int OpenContentDescriptor(const std::string& name, const std::string& content, int flags) {
  int memfd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (memfd < 0)
    return -errno;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = libc::Write(memfd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      libc::Close(memfd);
      return -error;
    }
    done += static_cast<size_t>(n);
  }
  // A fresh read-only open of the same file: writes fail with EBADF as on /proc.
  std::string self = "/proc/self/fd/" + std::to_string(memfd);
  int fd = libc::Open(self.c_str(), O_RDONLY | (flags & O_CLOEXEC), 0);
  int error = errno;
  libc::Close(memfd);
  return fd >= 0 ? fd : -error;
}

}  // namespace qnhwsim::board
