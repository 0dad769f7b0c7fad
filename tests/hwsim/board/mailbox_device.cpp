// /dev/vcio, the VideoCore mailbox, with its property ioctl, fallback device nodes and injected
// faults.
#include "board/mailbox_device.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "board/path_text.h"
#include "board/physical_memory.h"
#include "core/real_libc.h"

namespace qnhwsim::board {
namespace {

// The property request: type 'd', number 0; its size field carries the
// pointer size of the caller's ABI, so only type and number are matched.
constexpr unsigned kPropertyIoctlType = 'd';
constexpr unsigned kPropertyIoctlNumber = 0;

void FillCharDevice(struct stat* st, mode_t perms) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | (perms & 07777);
  st->st_rdev = makedev(kVcioMajor, kVcioMinor);
  st->st_nlink = 1;
  st->st_blksize = 4096;
}

// Gives /dev for /dev/vcio, / for /node and . for a bare name, so Mknod has a directory to check
// in each case.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

MailboxDevice::MailboxDevice() : memory_(CurrentBoard().vcPhysBase, CurrentBoard().vcSize) {}

bool MailboxDevice::HasNode(const std::string& path) const {
  return nodes_.count(path) != 0;
}

// Expects the caller to hold mutex_, as Open does; std::mutex isn't recursive, so locking here as
// well would deadlock. The eventfd supplies a real kernel descriptor whose number can't clash with
// another open one, and descriptors_ remembers it for Closed.
int MailboxDevice::NewDescriptor(int flags) {
  int fd = eventfd(0, (flags & O_CLOEXEC) ? EFD_CLOEXEC : 0);
  if (fd < 0)
    return -errno;
  descriptors_.insert(fd);
  ++opens_;
  return fd;
}

const char* const* MailboxDevice::PathPatterns() const {
  // Nodes made by mknod are remembered by the shim's path filter.
  static const char* const kPatterns[] = {kVcioPath, nullptr};
  return kPatterns;
}

// presence_ affects the two kinds of path differently. kPresent opens both; kAbsent gives ENOENT
// for /dev/vcio but still opens nodes made by Mknod; kNoDriver gives ENOENT for /dev/vcio and
// ENXIO for the nodes. A path that is neither yields nullopt.
std::optional<int> MailboxDevice::Open(const std::string& rawPath, int flags, mode_t) {
  std::string path = NormalizePath(rawPath);
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == kVcioPath) {
    if (presence_ != Presence::kPresent)
      return -ENOENT;
    return NewDescriptor(flags);
  }
  if (!HasNode(path))
    return std::nullopt;
  if (presence_ == Presence::kNoDriver)
    return -ENXIO;
  return NewDescriptor(flags);
}

std::optional<int> MailboxDevice::Stat(const std::string& rawPath, struct stat* st) {
  std::string path = NormalizePath(rawPath);
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == kVcioPath) {
    if (presence_ != Presence::kPresent)
      return -ENOENT;
    FillCharDevice(st, 0660);
    return 0;
  }
  auto it = nodes_.find(path);
  if (it == nodes_.end())
    return std::nullopt;
  FillCharDevice(st, it->second);
  return 0;
}

std::optional<int> MailboxDevice::Access(const std::string& rawPath, int) {
  std::string path = NormalizePath(rawPath);
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == kVcioPath)
    return presence_ == Presence::kPresent ? 0 : -ENOENT;
  if (HasNode(path))
    return 0;
  return std::nullopt;
}

// Only records the node in nodes_; no file is created on disk. Requests for other types or device
// numbers are declined with nullopt.
std::optional<int> MailboxDevice::Mknod(const std::string& rawPath, mode_t mode, dev_t dev) {
  if (!S_ISCHR(mode) || major(dev) != kVcioMajor || minor(dev) != kVcioMinor)
    return std::nullopt;
  std::string path = NormalizePath(rawPath);
  struct stat st;
  // The parent is checked on the real file system, before the lock and before mknodDenied_, so a
  // missing directory reports its own error even while mknod is denied.
  if (libc::FstatAt(AT_FDCWD, ParentOf(path).c_str(), &st, 0) != 0)
    return -errno;
  if (!S_ISDIR(st.st_mode))
    return -ENOTDIR;
  // Links aren't followed, so a dangling symbolic link also counts as an existing name and leads
  // to EEXIST.
  bool realFileThere = libc::FstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (mknodDenied_)
    return -EPERM;
  if (realFileThere || HasNode(path) || (path == kVcioPath && presence_ == Presence::kPresent)) {
    return -EEXIST;
  }
  nodes_[path] = mode & 07777;
  return 0;
}

std::optional<int> MailboxDevice::Unlink(const std::string& rawPath) {
  std::string path = NormalizePath(rawPath);
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodes_.erase(path) == 0)
    return std::nullopt;
  return 0;
}

std::optional<long> MailboxDevice::Ioctl(int, unsigned long request, void* arg) {
  if (_IOC_TYPE(request) != kPropertyIoctlType || _IOC_NR(request) != kPropertyIoctlNumber) {
    return -ENOTTY;
  }
  return Property(arg);
}

// Copies the message in, answers it in the copy and copies it back only on success, so a failed
// request leaves the caller's buffer as it was. The first word gives the total size in bytes,
// itself included. mutex_ is held from the message count to the copy back, so concurrent messages
// change memory_ one at a time.
long MailboxDevice::Property(void* arg) {
  if (arg == nullptr)
    return -EFAULT;
  uint32_t size = 0;
  std::memcpy(&size, arg, sizeof size);
  // Must precede the allocation and the full copy, as size comes from the caller. A size of 30 is
  // refused because 30 % 4 = 2 leaves a partial word.
  if (size < kMinMessageBytes || size > kMaxMessageBytes || size % 4 != 0)
    return -EINVAL;
  std::vector<uint32_t> words(size / 4);
  std::memcpy(words.data(), arg, size);

  std::lock_guard<std::mutex> lock(mutex_);
  ++messages_;
  // Saved before the injected fault and before words is turned into the answer, so mbox-last shows
  // the request as sent, even for a failed call.
  lastRequest_ = words;
  if (ioctlFails_)
    return -EIO;
  auto fill = [](const VcBlock& block) {
    volatile uint8_t* bytes = PhysBytes(block.phys, block.size);
    if (bytes != nullptr) {
      std::memset(const_cast<uint8_t*>(bytes), kVcFreshMemoryByte, block.size);
    }
  };
  if (!AnswerPropertyMessage(words, memory_, faults_, fill))
    return -EINVAL;
  std::memcpy(arg, words.data(), size);
  return 0;
}

void MailboxDevice::Closed(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // erase returns 0 for a descriptor that isn't in the set, so closes_ counts mailbox closes only.
  if (descriptors_.erase(fd) != 0)
    ++closes_;
}

// Builds the new set aside and stores it only once all words are recognised, so a misspelt word
// changes nothing. Each command replaces the earlier set: after mbox-fail alloc, mbox-fail lock
// leaves only lock. The word none adds nothing.
std::string MailboxDevice::SetFaults(const std::vector<std::string>& words) {
  MailboxFaults faults;
  bool ioctlFails = false;
  if (words.size() < 2)
    return "error usage: mbox-fail alloc|lock|lock0|unlock|release|ioctl|none ...";
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "alloc") {
      faults.alloc = true;
    } else if (w == "lock") {
      faults.lock = true;
    } else if (w == "lock0") {
      faults.lockZero = true;
    } else if (w == "unlock") {
      faults.unlock = true;
    } else if (w == "release") {
      faults.release = true;
    } else if (w == "ioctl") {
      ioctlFails = true;
    } else if (w != "none") {
      return "error unknown mailbox fault '" + w + "'";
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
  ioctlFails_ = ioctlFails;
  return "ok";
}

std::string MailboxDevice::BlocksReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string reply = "ok count=" + std::to_string(memory_.blocks().size());
  for (const auto& [handle, b] : memory_.blocks()) {
    reply += " block=" + std::to_string(handle) + "," + std::to_string(b.size) + "," +
             Hex32(b.flags) + "," + std::to_string(b.locks) + "," +
             Hex32(kVcUncachedAlias | b.phys);
  }
  return reply;
}

std::vector<std::string> MailboxDevice::CommandNames() const {
  return {"mbox-fail",  "mbox-device", "mbox-mknod", "mbox-blocks",
          "mbox-nodes", "mbox-stats",  "mbox-last"};
}

std::optional<std::string> MailboxDevice::Command(const std::vector<std::string>& words) {
  if (words.empty())
    return std::nullopt;
  const std::string& name = words[0];
  if (name == "mbox-fail")
    return SetFaults(words);
  if (name == "mbox-device") {
    if (words.size() != 2)
      return "error usage: mbox-device present|absent|nodriver";
    Presence p;
    if (words[1] == "present") {
      p = Presence::kPresent;
    } else if (words[1] == "absent") {
      p = Presence::kAbsent;
    } else if (words[1] == "nodriver") {
      p = Presence::kNoDriver;
    } else {
      return "error usage: mbox-device present|absent|nodriver";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Affects later opens, stats and accesses; Ioctl doesn't look at presence_, so descriptors
    // already open go on answering.
    presence_ = p;
    return "ok";
  }
  if (name == "mbox-mknod") {
    if (words.size() != 2 || (words[1] != "allow" && words[1] != "deny")) {
      return "error usage: mbox-mknod allow|deny";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mknodDenied_ = words[1] == "deny";
    return "ok";
  }
  // Limited to this device's names so that an unknown command still reaches the nullopt at the
  // end.
  if (words.size() != 1 && (name == "mbox-blocks" || name == "mbox-nodes" || name == "mbox-stats" ||
                            name == "mbox-last")) {
    return "error usage: " + name;
  }
  // Must come before the lock below, because BlocksReply takes mutex_ itself.
  if (name == "mbox-blocks")
    return BlocksReply();
  std::lock_guard<std::mutex> lock(mutex_);
  if (name == "mbox-nodes") {
    std::string reply = "ok count=" + std::to_string(nodes_.size());
    for (const auto& [path, mode] : nodes_)
      reply += " node=" + path;
    return reply;
  }
  if (name == "mbox-stats") {
    return "ok opens=" + std::to_string(opens_) + " closes=" + std::to_string(closes_) +
           " open=" + std::to_string(descriptors_.size()) +
           " messages=" + std::to_string(messages_);
  }
  if (name == "mbox-last") {
    // Before the first message the list is empty and the reply ends after the equals sign.
    std::string reply = "ok words=";
    for (size_t i = 0; i < lastRequest_.size(); ++i) {
      reply += (i == 0 ? "" : ",") + Hex32(lastRequest_[i]);
    }
    return reply;
  }
  return std::nullopt;
}

// Lists what is held at the time of the call: blocks still in memory_ and nodes not yet unlinked.
// With neither, the result is empty.
std::vector<std::string> MailboxDevice::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [handle, b] : memory_.blocks()) {
    lines.push_back("mbox-block handle=" + std::to_string(handle) +
                    " size=" + std::to_string(b.size) + " flags=" + Hex32(b.flags) + " locks=" +
                    std::to_string(b.locks) + " bus=" + Hex32(kVcUncachedAlias | b.phys));
  }
  for (const auto& [path, mode] : nodes_)
    lines.push_back("mbox-node path=" + path);
  return lines;
}

static Registration<MailboxDevice> registration;

}  // namespace qnhwsim::board
