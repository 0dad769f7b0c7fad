// VideoCore mailbox connections, property exchanges and physical memory mappings.
#include "mailbox.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mailbox_message.h"
#include "process_end.h"

static_assert(sizeof(off_t) >= 8, "physical addresses above 2 GiB need a 64-bit off_t");

namespace {

constexpr const char* kMailboxDevice = "/dev/vcio";
constexpr const char* kMemDevice = "/dev/mem";
constexpr unsigned kPageSize = 4096;

// The fallback node lives in a fresh directory only this process can enter, so
// no other user can plant a file or link under the name before it is opened.
int OpenPrivateNode() {
  char dir[64];
  snprintf(dir, sizeof dir, "/tmp/mailbox-%d-XXXXXX", static_cast<int>(getpid()));
  if (mkdtemp(dir) == nullptr) {
    printf("Failed to create mailbox device %s: %m\n", dir);
    return -1;
  }
  char node[96];
  snprintf(node, sizeof node, "%s/vcio", dir);
  const dev_t dev = makedev(mailbox::kDeviceMajor, mailbox::kDeviceMinor);
  if (mknod(node, S_IFCHR | 0600, dev) < 0) {
    printf("Failed to create mailbox device %s: %m\n", node);
    rmdir(dir);
    return -1;
  }
  const int fd = open(node, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    printf("Can't open device file %s: %m\n", node);
  unlink(node);
  rmdir(dir);
  return fd;
}

int mbox_property(int file_desc, void* buf) {
  const int fd = file_desc < 0 ? mbox_open() : file_desc;
  if (fd < 0)
    return -1;
  const int ret = ioctl(fd, mailbox::kIoctlProperty, buf);
  if (ret < 0) {
    const int err = errno;
    printf("ioctl_set_msg failed, errno %d: %m\n", err);
  }
  if (file_desc < 0)
    close(fd);
  return ret;
}

// One request of one tag; `failed` tells whether the exchange itself failed.
uint32_t Exchange(int file_desc, uint32_t tag, std::initializer_list<uint32_t> values,
                  bool* failed) {
  mailbox::Message p = {};
  mailbox::BuildMessage(p, tag, values);
  const int ret = mbox_property(file_desc, p);
  if (failed != nullptr)
    *failed = ret < 0;
  return p[mailbox::kWordFirstValue];
}

}  // namespace

int mbox_open() {
  const int fd = open(kMailboxDevice, O_RDONLY | O_CLOEXEC);
  if (fd >= 0)
    return fd;
  return OpenPrivateNode();
}

void mbox_close(int file_desc) {
  close(file_desc);
}

unsigned mem_alloc(int file_desc, unsigned size, unsigned align, unsigned flags) {
  bool failed = false;
  const uint32_t r =
      Exchange(file_desc, mailbox::kTagAllocateMemory, {size, align, flags}, &failed);
  return failed ? mailbox::kExchangeFailed : r;
}

unsigned mem_lock(int file_desc, unsigned handle) {
  bool failed = false;
  const uint32_t r = Exchange(file_desc, mailbox::kTagLockMemory, {handle}, &failed);
  return failed ? mailbox::kExchangeFailed : r;
}

unsigned mem_unlock(int file_desc, unsigned handle) {
  return Exchange(file_desc, mailbox::kTagUnlockMemory, {handle}, nullptr);
}

unsigned mem_free(int file_desc, unsigned handle) {
  return Exchange(file_desc, mailbox::kTagReleaseMemory, {handle}, nullptr);
}

// A base inside a page is served by mapping from the page start; unmapmem undoes
// the same rounding, so mapmem/unmapmem with one size always pair up exactly.
void* mapmem(unsigned base, unsigned size) {
  const unsigned offset = base % kPageSize;
  const int fd = open(kMemDevice, O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    printf(
        "can't open /dev/mem\nThis program should be run as root. Try prefixing command with: "
        "sudo\n");
    wpp::end_process(-1);
  }
  void* mem = mmap(nullptr, size + offset, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   static_cast<off_t>(base - offset));
  if (mem == MAP_FAILED) {
    printf("mmap error %d\n", -1);
    wpp::end_process(-1);
  }
  close(fd);
  return static_cast<uint8_t*>(mem) + offset;
}

void unmapmem(void* addr, unsigned size) {
  const auto a = reinterpret_cast<uintptr_t>(addr);
  const uintptr_t offset = a % kPageSize;
  const int s = munmap(reinterpret_cast<void*>(a - offset), size + offset);
  if (s != 0) {
    printf("munmap error %d\n", s);
    wpp::end_process(-1);
  }
}
