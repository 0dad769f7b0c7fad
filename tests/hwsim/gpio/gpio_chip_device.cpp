// The simulated gpiochip0: paths, v1 uAPI ioctls, edge events and control commands.
#include "gpio/gpio_chip_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "board/physical_memory.h"
#include "core/command_words.h"
#include "core/real_libc.h"
#include "gpio/gpio_input.h"
#include "gpio/pin_registers.h"

namespace qnhwsim {
namespace {

// Emulates a GPIO character device inside the host program. Descriptors handed out are real
// eventfds, memfds or pipe ends, recorded in requests_, where Ioctl looks them up and routes the
// call to chip or line operations. These read and change the line table under GpioChipLock and
// mirror output levels and directions to the register block. DriveInput changes a line's external
// level and writes edge records into the pipes that Read drains, and text commands act on the same
// state. Where both locks are needed mutex_ is taken first, and Closed gives back what a request
// claimed.
constexpr const char* kChipName = "gpiochip0";
constexpr const char* kChipPath = "/dev/gpiochip0";
constexpr const char* kSysfsDevPath = "/sys/bus/gpio/devices/gpiochip0/dev";
constexpr unsigned kChipMajor = 254;
constexpr unsigned kChipMinor = 0;

constexpr uint32_t kBiasFlags = GPIOHANDLE_REQUEST_BIAS_PULL_UP |
                                GPIOHANDLE_REQUEST_BIAS_PULL_DOWN | GPIOHANDLE_REQUEST_BIAS_DISABLE;
constexpr uint32_t kValidHandleFlags =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
    GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE | kBiasFlags;
constexpr uint32_t kValidEventFlags = GPIOEVENT_REQUEST_BOTH_EDGES;

// The handle request flags bits and the line info bits coincide from ACTIVE_LOW on.
static_assert(GPIOHANDLE_REQUEST_ACTIVE_LOW == GPIOLINE_FLAG_ACTIVE_LOW);
static_assert(GPIOHANDLE_REQUEST_OPEN_DRAIN == GPIOLINE_FLAG_OPEN_DRAIN);
static_assert(GPIOHANDLE_REQUEST_OPEN_SOURCE == GPIOLINE_FLAG_OPEN_SOURCE);
static_assert(GPIOHANDLE_REQUEST_BIAS_PULL_UP == GPIOLINE_FLAG_BIAS_PULL_UP);
static_assert(GPIOHANDLE_REQUEST_BIAS_PULL_DOWN == GPIOLINE_FLAG_BIAS_PULL_DOWN);
static_assert(GPIOHANDLE_REQUEST_BIAS_DISABLE == GPIOLINE_FLAG_BIAS_DISABLE);
// Mask for bits copied from request flags into line state. Bits 0 and 1 stay out because they mean
// input and output in a request, but in use and is-output in line info; unmasked, an input request
// would leave a false in-use bit.
constexpr uint32_t kLineStateFlags = GPIOLINE_FLAG_ACTIVE_LOW | GPIOLINE_FLAG_OPEN_DRAIN |
                                     GPIOLINE_FLAG_OPEN_SOURCE | GPIOLINE_FLAG_BIAS_PULL_UP |
                                     GPIOLINE_FLAG_BIAS_PULL_DOWN | GPIOLINE_FLAG_BIAS_DISABLE;

static_assert(sizeof(gpioevent_data) == 16, "event records are 16 bytes on every target");

// The kernel's checks of handle request and config flags.
bool ValidHandleFlags(uint32_t flags) {
  if ((flags & ~kValidHandleFlags) != 0)
    return false;
  bool in = (flags & GPIOHANDLE_REQUEST_INPUT) != 0;
  bool out = (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0;
  bool drain = (flags & GPIOHANDLE_REQUEST_OPEN_DRAIN) != 0;
  bool source = (flags & GPIOHANDLE_REQUEST_OPEN_SOURCE) != 0;
  if (in && out)
    return false;
  if (drain && source)
    return false;
  // Open drain and open source say how an output is driven, so they need the output flag in the
  // same request.
  if (!out && (drain || source))
    return false;
  // A bias is accepted only together with a direction; flags with neither direction nor bias pass
  // and leave the direction alone.
  if (!in && !out && (flags & kBiasFlags) != 0)
    return false;
  // Clearing the lowest set bit leaves zero for no bias or a single one. Pull-up with pull-down is
  // 32 | 64 = 96, and 96 & 95 = 64, so the pair is refused.
  uint32_t bias = flags & kBiasFlags;
  return (bias & (bias - 1)) == 0;  // at most one bias flag
}

std::string ChipLabel() {
  return CurrentBoard().pi4 ? "pinctrl-bcm2711" : "pinctrl-bcm2835";
}

void CopyLabel(char* to, const std::string& from) {
  // Zeroing first and copying one byte less than the field guarantees a terminator for long labels
  // and leaves no stale bytes behind short ones.
  memset(to, 0, kGpioLabelSize);
  strncpy(to, from.c_str(), kGpioLabelSize - 1);
}

std::string FlagNames(uint32_t flags) {
  // Table order fixes the output order: active-low with pull-up gives "active-low,pull-up". No
  // known bit set gives "none", so the reply field is not empty.
  static const std::pair<uint32_t, const char*> kNames[] = {
      {GPIOLINE_FLAG_ACTIVE_LOW, "active-low"},    {GPIOLINE_FLAG_OPEN_DRAIN, "open-drain"},
      {GPIOLINE_FLAG_OPEN_SOURCE, "open-source"},  {GPIOLINE_FLAG_BIAS_PULL_UP, "pull-up"},
      {GPIOLINE_FLAG_BIAS_PULL_DOWN, "pull-down"}, {GPIOLINE_FLAG_BIAS_DISABLE, "bias-disable"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0)
      continue;
    if (!out.empty())
      out += ',';
    out += name;
  }
  return out.empty() ? "none" : out;
}

// Consumer labels may hold blanks and line breaks; replies are one line of
// blank-separated words.
std::string ReplyWord(const char* text) {
  std::string out = text;
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and count as blanks. "my button" becomes "my_button".
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F)
      c = '_';
  }
  return out;
}

// Returns a readable descriptor holding `content`, or -errno. Being a real memory file, it needs
// no help from Read, which passes on descriptors that are not event requests.
int FdFromMemory(const std::string& content, int flags) {
  int fd = memfd_create("qnhwsim-gpio", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
  if (fd < 0)
    return -errno;
  // The write leaves the file position at the end, so without the rewind the program's first read
  // would report end of file.
  if (libc::Write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    // Saved before the close, which may overwrite errno.
    int error = errno;
    libc::Close(fd);
    return -error;
  }
  return fd;
}

Registration<GpioChipDevice>& Instance() {
  // Built on first use, so a call to DriveGpioInput from another file's static initializer finds a
  // constructed device whatever the initialization order.
  static Registration<GpioChipDevice> registration;
  return registration;
}

// Registers the chip when the shim loads.
[[maybe_unused]] const bool kRegistered = (Instance(), true);

}  // namespace

void DriveGpioInput(unsigned offset, bool level) {
  Instance().device().DriveInput(offset, level);
}

bool GpioChipDevice::ChipPresent() {
  GpioChipLock chip;
  return chip.chip().absent == 0;
}

const char* const* GpioChipDevice::PathPatterns() const {
  static const char* const kPatterns[] = {kChipPath, kSysfsDevPath, nullptr};
  return kPatterns;
}

// An empty optional means the path is not this device's; a negative value is an errno for a path
// that is. ChipPresent drops the table lock before mutex_ is taken, which keeps the lock order.
std::optional<int> GpioChipDevice::Open(const std::string& path, int flags, mode_t /*mode*/) {
  bool chipPath = path == kChipPath;
  if (!chipPath && path != kSysfsDevPath)
    return std::nullopt;
  if (!ChipPresent())
    return -ENOENT;
  int fd;
  if (chipPath) {
    // The eventfd only supplies a genuine descriptor number for the chip; its counter is not used.
    fd = eventfd(0, (flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0);
    if (fd < 0)
      return -errno;
  } else {
    if ((flags & O_ACCMODE) != O_RDONLY)
      return -EACCES;
    fd = FdFromMemory(std::to_string(kChipMajor) + ":" + std::to_string(kChipMinor) + "\n", flags);
    if (fd < 0)
      return fd;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // From here on Ioctl and Closed recognise the descriptor. No lines and no pipe belong to it, so
  // Closed has only the entry to erase.
  requests_[fd] = Request{chipPath ? Kind::kChip : Kind::kSysfsDev, {}, 0, -1};
  return fd;
}

std::optional<int> GpioChipDevice::Stat(const std::string& path, struct stat* st) {
  bool chipPath = path == kChipPath;
  if (!chipPath && path != kSysfsDevPath)
    return std::nullopt;
  if (!ChipPresent())
    return -ENOENT;
  memset(st, 0, sizeof *st);
  st->st_nlink = 1;
  st->st_blksize = 4096;
  if (chipPath) {
    st->st_mode = S_IFCHR | 0600;
    // Must agree with the "254:0" text that Open puts in the sysfs file, because libgpiod compares
    // the two to decide whether the path is a GPIO chip.
    st->st_rdev = makedev(kChipMajor, kChipMinor);
    st->st_ino = 1000;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_size = 4096;
    st->st_ino = 1001;
  }
  st->st_dev = makedev(0, 5);
  return 0;
}

// The requested mode is ignored: a path of this device is accessible whenever the chip is present.
std::optional<int> GpioChipDevice::Access(const std::string& path, int /*mode*/) {
  if (path != kChipPath && path != kSysfsDevPath)
    return std::nullopt;
  return ChipPresent() ? 0 : -ENOENT;
}

std::vector<std::string> GpioChipDevice::DirEntries(const std::string& dir) {
  if (dir != "/dev" || !ChipPresent())
    return {};
  return {kChipName};
}

std::optional<long> GpioChipDevice::Ioctl(int fd, unsigned long request, void* arg) {
  Kind kind;
  Request req;
  {
    // The request is copied and the mutex released before dispatch, because RequestHandle and
    // RequestEvent lock mutex_ themselves and it is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(fd);
    if (it == requests_.end())
      return std::nullopt;
    kind = it->second.kind;
    req = it->second;
  }
  if (arg == nullptr)
    return -EFAULT;
  switch (kind) {
    case Kind::kChip:
      return ChipIoctl(request, arg);
    case Kind::kHandle:
    case Kind::kEvent:
      return HandleIoctl(req, request, arg);
    case Kind::kSysfsDev:
      return -ENOTTY;
  }
  return -ENOTTY;
}

// The mutex is held only for the lookup. The pipe read may block, and DriveInput needs mutex_ to
// write the event that would wake it.
std::optional<long> GpioChipDevice::Read(int fd, void* buf, size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(fd);
    if (it == requests_.end() || it->second.kind != Kind::kEvent)
      return std::nullopt;
    if (readFaults_.count(it->second.offsets[0]) != 0)
      return -EIO;
  }
  // The kernel hands out whole records only.
  if (count < sizeof(gpioevent_data))
    return -EINVAL;
  // Rounds down to whole 16-byte records: a 40-byte buffer asks for 32 bytes, or two events.
  ssize_t n = libc::Read(fd, buf, count - count % sizeof(gpioevent_data));
  return n < 0 ? -errno : n;
}

// Descriptors without an entry are ignored. The line table is locked inside mutex_, in the usual
// order.
void GpioChipDevice::Closed(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(fd);
  if (it == requests_.end())
    return;
  if (!it->second.offsets.empty()) {
    GpioChipLock chip;
    for (unsigned offset : it->second.offsets) {
      GpioLineState& line = chip.line(offset);
      // The owner check keeps a forked child, which inherits requests_ but has another pid, from
      // releasing its parent's lines when it closes its copies.
      if (line.used != 0 && line.ownerPid == getpid())
        ReleaseLine(line);
    }
  }
  if (it->second.eventWriteFd >= 0)
    libc::Close(it->second.eventWriteFd);
  // During a read fault this is the pipe's real read end. The shared faultWakeFd_ stays open for
  // other lines and later faults.
  if (it->second.faultSavedFd >= 0)
    libc::Close(it->second.faultSavedFd);
  requests_.erase(it);
}

long GpioChipDevice::ChipIoctl(unsigned long request, void* arg) {
  switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: {
      auto* info = static_cast<gpiochip_info*>(arg);
      memset(info, 0, sizeof *info);
      CopyLabel(info->name, kChipName);
      CopyLabel(info->label, ChipLabel());
      info->lines = kGpioLineCount;
      return 0;
    }
    case GPIO_GET_LINEINFO_IOCTL: {
      auto* info = static_cast<gpioline_info*>(arg);
      // The structure is both input and output, so the offset is read before the memset wipes it.
      unsigned offset = info->line_offset;
      if (offset >= kGpioLineCount)
        return -EINVAL;
      GpioChipLock chip;
      const GpioLineState& line = chip.line(offset);
      memset(info, 0, sizeof *info);
      info->line_offset = offset;
      CopyLabel(info->name, "GPIO" + std::to_string(offset));
      info->flags = line.flags & kLineStateFlags;
      // The consumer is reported only while the line is in use; otherwise the field stays zeroed.
      if (line.used != 0) {
        info->flags |= GPIOLINE_FLAG_KERNEL;
        memcpy(info->consumer, line.consumer, kGpioLabelSize);
      }
      if (line.isOutput != 0)
        info->flags |= GPIOLINE_FLAG_IS_OUT;
      return 0;
    }
    case GPIO_GET_LINEHANDLE_IOCTL:
      return RequestHandle(arg);
    case GPIO_GET_LINEEVENT_IOCTL:
      return RequestEvent(arg);
    default:
      return -ENOTTY;
  }
}

// Claims all the lines or none: the checks finish before the first line is marked, so a failure
// needs no undoing. The caller's lock must cover both passes, or another process could take a line
// in between.
long GpioChipDevice::ClaimLines(const GpioChipLock& chip, const std::vector<unsigned>& offsets,
                                const char* label) {
  // Ranges come first, so the table is not indexed with a bad offset and an invalid line gives
  // EINVAL even if another is busy.
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] >= kGpioLineCount)
      return -EINVAL;
  }
  for (size_t i = 0; i < offsets.size(); ++i) {
    // A line named twice in one request is busy the second time, as in the kernel.
    for (size_t j = 0; j < i; ++j) {
      if (offsets[j] == offsets[i])
        return -EBUSY;
    }
    if (chip.line(offsets[i]).used != 0)
      return -EBUSY;
  }
  for (unsigned offset : offsets) {
    GpioLineState& line = chip.line(offset);
    line.used = 1;
    line.ownerPid = getpid();
    // An empty label is stored as "?", so a used line has a visible consumer.
    CopyLabel(line.consumer, label[0] != '\0' ? label : "?");
  }
  return 0;
}

// Shared by new requests and SET_CONFIG. Flags with neither direction replace only the stored
// flags; direction and driven level stay as they were. Offsets must already be checked against the
// table size.
void GpioChipDevice::ApplyConfig(const GpioChipLock& chip, const std::vector<unsigned>& offsets,
                                 uint32_t handleFlags, const uint8_t* defaults) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    GpioLineState& line = chip.line(offsets[i]);
    line.flags = handleFlags & kLineStateFlags;
    bool activeLow = (handleFlags & GPIOHANDLE_REQUEST_ACTIVE_LOW) != 0;
    // The pinctrl driver sets an output's level before its function, and the function of
    // every line whose direction is requested.
    if ((handleFlags & GPIOHANDLE_REQUEST_OUTPUT) != 0) {
      line.isOutput = 1;
      // Defaults are logical values and `driven` is physical: a default of 1 on an active-low line
      // gives 0, while missing defaults count as 0 and drive it to 1.
      line.driven = (defaults != nullptr && defaults[i] != 0) != activeLow ? 1 : 0;
      WriteOutputLevel(offsets[i], line.driven != 0);
      WriteFunctionSelect(offsets[i], true);
    } else if ((handleFlags & GPIOHANDLE_REQUEST_INPUT) != 0) {
      line.isOutput = 0;
      WriteFunctionSelect(offsets[i], false);
    }
  }
}

long GpioChipDevice::RequestHandle(void* arg) {
  auto* req = static_cast<gpiohandle_request*>(arg);
  if (req->lines == 0 || req->lines > GPIOHANDLES_MAX)
    return -EINVAL;
  if (!ValidHandleFlags(req->flags))
    return -EINVAL;
  char label[kGpioLabelSize];
  memcpy(label, req->consumer_label, kGpioLabelSize);
  // The program's label may fill the field without a terminator, and ClaimLines treats it as a C
  // string.
  label[kGpioLabelSize - 1] = '\0';
  std::vector<unsigned> offsets(req->lineoffsets, req->lineoffsets + req->lines);

  std::lock_guard<std::mutex> lock(mutex_);
  // Created before the lines are claimed, so the later failure path has just this descriptor to
  // close.
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0)
    return -errno;
  {
    GpioChipLock chip;
    if (long rc = ClaimLines(chip, offsets, label); rc != 0) {
      libc::Close(fd);
      return rc;
    }
    ApplyConfig(chip, offsets, req->flags, req->default_values);
  }
  requests_[fd] = Request{Kind::kHandle, offsets, 0, -1};
  ClaimDescriptor(fd, this);
  // Written only on success; a failed request leaves the program's fd field as it was.
  req->fd = fd;
  return 0;
}

long GpioChipDevice::RequestEvent(void* arg) {
  auto* req = static_cast<gpioevent_request*>(arg);
  uint32_t flags = req->handleflags;
  if (req->lineoffset >= kGpioLineCount)
    return -EINVAL;
  // ValidHandleFlags is not used here because an event request implies input: a bias without a
  // direction flag is valid.
  if ((flags & ~kValidHandleFlags) != 0 || (req->eventflags & ~kValidEventFlags) != 0) {
    return -EINVAL;
  }
  // No events on outputs, and one bias at most.
  if ((flags & (GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN |
                GPIOHANDLE_REQUEST_OPEN_SOURCE)) != 0) {
    return -EINVAL;
  }
  uint32_t bias = flags & kBiasFlags;
  if ((bias & (bias - 1)) != 0)
    return -EINVAL;
  char label[kGpioLabelSize];
  memcpy(label, req->consumer_label, kGpioLabelSize);
  label[kGpioLabelSize - 1] = '\0';
  std::vector<unsigned> offsets{req->lineoffset};

  std::lock_guard<std::mutex> lock(mutex_);
  int fds[2];
  // The program gets the read end, so plain poll and read work on it; the write end stays in the
  // request for DriveInput.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -errno;
  // A blocking write would also stall DriveInput while it holds mutex_.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full queue drops events, as the kernel's does
  {
    GpioChipLock chip;
    if (long rc = ClaimLines(chip, offsets, label); rc != 0) {
      libc::Close(fds[0]);
      libc::Close(fds[1]);
      return rc;
    }
    ApplyConfig(chip, offsets, flags | GPIOHANDLE_REQUEST_INPUT, nullptr);
  }
  // The reference stays valid while other entries come and go, since std::map does not move its
  // elements.
  Request& event = requests_[fds[0]] = Request{Kind::kEvent, offsets, req->eventflags, fds[1]};
  // A fault may have been set before anyone requested the line, so a new descriptor has to start
  // out faulted.
  if (readFaults_.count(req->lineoffset) != 0) {
    if (long rc = ArmReadFault(fds[0], event); rc != 0) {
      // Undoes the steps above: the entry, the claim on the line, then both pipe ends.
      requests_.erase(fds[0]);
      GpioChipLock chip;
      ReleaseLine(chip.line(req->lineoffset));
      libc::Close(fds[0]);
      libc::Close(fds[1]);
      return rc;
    }
  }
  ClaimDescriptor(fds[0], this);
  req->fd = fds[0];
  return 0;
}

// Works on the copy of the request made in Ioctl, but reads polarity from the line table, so a
// SET_CONFIG shows in the next get or set.
long GpioChipDevice::HandleIoctl(const Request& req, unsigned long request, void* arg) {
  switch (request) {
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL: {
      auto* data = static_cast<gpiohandle_data*>(arg);
      memset(data, 0, sizeof *data);
      GpioChipLock chip;
      for (size_t i = 0; i < req.offsets.size(); ++i) {
        const GpioLineState& line = chip.line(req.offsets[i]);
        bool activeLow = (line.flags & GPIOLINE_FLAG_ACTIVE_LOW) != 0;
        // Inequality acts as exclusive or: a high active-low line reads 0, a low one reads 1.
        data->values[i] = PhysicalLevel(line) != activeLow ? 1 : 0;
      }
      return 0;
    }
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL: {
      if (req.kind != Kind::kHandle)
        return -EPERM;
      auto* data = static_cast<gpiohandle_data*>(arg);
      GpioChipLock chip;
      // The first line stands for the request, as a direction flag passes through ApplyConfig to
      // all of its lines.
      if (chip.line(req.offsets[0]).isOutput == 0)
        return -EPERM;
      for (size_t i = 0; i < req.offsets.size(); ++i) {
        GpioLineState& line = chip.line(req.offsets[i]);
        bool activeLow = (line.flags & GPIOLINE_FLAG_ACTIVE_LOW) != 0;
        // Logical to physical: writing 1 to an active-low line stores 0 and pulls the output low.
        line.driven = (data->values[i] != 0) != activeLow ? 1 : 0;
        WriteOutputLevel(req.offsets[i], line.driven != 0);
      }
      return 0;
    }
    case GPIOHANDLE_SET_CONFIG_IOCTL: {
      if (req.kind != Kind::kHandle)
        return -ENOTTY;
      auto* config = static_cast<gpiohandle_config*>(arg);
      // Checked before the table is touched, so a refused config changes nothing.
      if (!ValidHandleFlags(config->flags))
        return -EINVAL;
      GpioChipLock chip;
      ApplyConfig(chip, req.offsets, config->flags, config->default_values);
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

// Holds mutex_ from the level change to the last write, so concurrent callers cannot interleave
// and events reach a pipe in the order of the changes.
std::optional<uint64_t> GpioChipDevice::DriveInput(unsigned offset, bool level) {
  if (offset >= kGpioLineCount)
    return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  bool before, after, activeLow;
  {
    // Ownership does not matter here: events go only to this process's own requests.
    GpioChipLock chip(GpioChipLock::Owners::kTrust);
    GpioLineState& line = chip.line(offset);
    before = PhysicalLevel(line);
    line.external = level ? 1 : 0;
    after = PhysicalLevel(line);
    activeLow = (line.flags & GPIOLINE_FLAG_ACTIVE_LOW) != 0;
  }
  // Setting the level a line already has produces neither event nor time stamp.
  if (before == after)
    return std::nullopt;
  // On an active-low line a fall to 0 gives 0 != 1, a rising edge; on a normal line it gives 0 !=
  // 0, a falling one.
  bool rising = after != activeLow;  // the edge of the logical level
  timespec now{};
  clock_gettime(realtimeStamps_ ? CLOCK_REALTIME : CLOCK_MONOTONIC, &now);
  gpioevent_data event{};
  event.timestamp =
      static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
  event.id = rising ? GPIOEVENT_EVENT_RISING_EDGE : GPIOEVENT_EVENT_FALLING_EDGE;
  uint32_t wanted = rising ? GPIOEVENT_REQUEST_RISING_EDGE : GPIOEVENT_REQUEST_FALLING_EDGE;
  for (const auto& [fd, req] : requests_) {
    if (req.kind != Kind::kEvent || req.offsets[0] != offset)
      continue;
    if ((req.eventFlags & wanted) == 0)
      continue;
    // Full pipe: the event is lost, as with the kernel's bounded queue.
    [[maybe_unused]] ssize_t n = libc::Write(req.eventWriteFd, &event, sizeof event);
  }
  // Returned even if no request wanted this edge, so gpio-set can report when it happened.
  return event.timestamp;
}

// Swaps the file behind the program's descriptor number, so a program already polling that number
// needs no new one. A second call on an armed request does nothing.
long GpioChipDevice::ArmReadFault(int fd, Request& req) {
  if (req.faultSavedFd >= 0)
    return 0;
  if (faultWakeFd_ < 0) {
    // A count of 1 makes the eventfd readable, and one eventfd serves all faulted descriptors
    // through duplicates.
    faultWakeFd_ = eventfd(1, EFD_CLOEXEC);  // never read: reads of faulted lines fail first
    if (faultWakeFd_ < 0)
      return -errno;
  }
  // Without this duplicate, dup3 would close the read end and lose the queued events.
  const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (saved < 0)
    return -errno;
  // dup3 sets close-on-exec from its argument alone, so the program's current setting is carried
  // over.
  const int cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
  // The raw call: the interposed dup3 would drop the descriptor from this device.
  if (syscall(SYS_dup3, faultWakeFd_, fd, cloexec) < 0) {
    const int error = errno;
    libc::Close(saved);
    return -error;
  }
  // Set only once the swap has worked, because ClearReadFault and Closed take it as proof of one.
  req.faultSavedFd = saved;
  return 0;
}

void GpioChipDevice::ClearReadFault(int fd, Request& req) {
  if (req.faultSavedFd < 0)
    return;
  const int cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
  syscall(SYS_dup3, req.faultSavedFd, fd, cloexec);
  libc::Close(req.faultSavedFd);
  req.faultSavedFd = -1;
}

std::string GpioChipDevice::FaultCommand(const std::vector<std::string>& words) {
  std::optional<uint64_t> line;
  if (words.size() == 3)
    line = ParseNumber(words[1]);
  // `line` is set only for three words, so words[2] exists whenever it is examined.
  if (!line || *line >= kGpioLineCount || (words[2] != "read-error" && words[2] != "clear")) {
    return "error usage: gpio-fault LINE read-error|clear (LINE 0 to " +
           std::to_string(kGpioLineCount - 1) + ")";
  }
  const unsigned offset = static_cast<unsigned>(*line);
  const bool arm = words[2] == "read-error";
  std::lock_guard<std::mutex> lock(mutex_);
  // The set outlives the requests: RequestEvent consults it for descriptors opened later.
  if (arm)
    readFaults_.insert(offset);
  else
    readFaults_.erase(offset);
  int affected = 0;
  for (auto& [fd, req] : requests_) {
    if (req.kind != Kind::kEvent || req.offsets[0] != offset)
      continue;
    if (!arm) {
      ClearReadFault(fd, req);
    } else if (long rc = ArmReadFault(fd, req); rc != 0) {
      return "error cannot replace descriptor " + std::to_string(fd) + ": " + strerror(-rc);
    }
    ++affected;
  }
  return "ok line=" + std::to_string(offset) + " fault=" + (arm ? "read-error" : "none") +
         " requests=" + std::to_string(affected);
}

// Takes the table lock itself and does not check the offset; Command validates it first.
std::string GpioChipDevice::Describe(unsigned offset) {
  GpioChipLock chip;
  const GpioLineState& line = chip.line(offset);
  std::string out = "ok line=" + std::to_string(offset);
  out += " level=" + std::to_string(PhysicalLevel(line) ? 1 : 0);
  out += std::string(" direction=") + (line.isOutput != 0 ? "output" : "input");
  out += " used=" + std::to_string(line.used != 0 ? 1 : 0);
  out += " consumer=" + ReplyWord(line.used != 0 ? line.consumer : "");
  out += " flags=" + FlagNames(line.flags);
  out += " drive=" + std::to_string(line.driven);
  out += " external=" + std::to_string(line.external);
  out += " owner=" + std::to_string(line.used != 0 ? line.ownerPid : 0);
  out += " name=GPIO" + std::to_string(offset);
  return out;
}

std::vector<std::string> GpioChipDevice::CommandNames() const {
  return {"gpio-set",     "gpio-get",  "gpio-info",  "gpio-hold",
          "gpio-release", "gpio-chip", "gpio-clock", "gpio-fault"};
}

// Expects at least one word. Names without the "gpio-" prefix get an empty optional, while an
// unknown name with it gets an error reply.
std::optional<std::string> GpioChipDevice::Command(const std::vector<std::string>& words) {
  const std::string& name = words[0];
  if (name.compare(0, 5, "gpio-") != 0)
    return std::nullopt;
  auto lineArg = [&](size_t index) -> std::optional<unsigned> {
    if (words.size() <= index)
      return std::nullopt;
    std::optional<uint64_t> n = ParseNumber(words[index]);
    if (!n || *n >= kGpioLineCount)
      return std::nullopt;
    return static_cast<unsigned>(*n);
  };
  const std::string badLine = "error line must be 0 to " + std::to_string(kGpioLineCount - 1);

  if (name == "gpio-set") {
    std::optional<unsigned> line = lineArg(1);
    if (!line)
      return badLine;
    // Several levels are applied in order, back to back: a burst of edges in one command.
    bool levelsOk = words.size() >= 3;
    // All levels are checked before the first is applied, so a bad word at the end causes no
    // edges.
    for (size_t i = 2; i < words.size(); ++i)
      levelsOk = levelsOk && (words[i] == "0" || words[i] == "1");
    if (!levelsOk)
      return std::string("error usage: gpio-set LINE 0|1 [0|1 ...]");
    std::optional<uint64_t> stamp;
    for (size_t i = 2; i < words.size(); ++i) {
      // Keeps the stamp of the last real edge: if levels 1 and 0 both change the line and a
      // further 0 does not, the reply carries the time of the first 0.
      if (std::optional<uint64_t> edge = DriveInput(*line, words[i] == "1"))
        stamp = edge;
    }
    std::string reply = Describe(*line);
    if (stamp)
      reply += " time=" + std::to_string(*stamp);
    return reply;
  }
  if (name == "gpio-get" || name == "gpio-info") {
    std::optional<unsigned> line = lineArg(1);
    if (!line || words.size() != 2)
      return badLine;
    return Describe(*line);
  }
  if (name == "gpio-hold") {
    std::optional<unsigned> line = lineArg(1);
    if (!line || words.size() != 3)
      return std::string("error usage: gpio-hold LINE CONSUMER");
    GpioChipLock chip;
    GpioLineState& state = chip.line(*line);
    if (state.used != 0)
      return std::string("error busy");
    state.used = 1;
    // Pid 0 marks a hold from the control side. No process has it as its own pid, so Closed and
    // Report pass over the line, while ClaimLines finds it busy.
    state.ownerPid = 0;
    CopyLabel(state.consumer, words[2]);
    return "ok line=" + std::to_string(*line) + " consumer=" + words[2];
  }
  if (name == "gpio-release") {
    std::optional<unsigned> line = lineArg(1);
    if (!line || words.size() != 2)
      return std::string("error usage: gpio-release LINE");
    GpioChipLock chip;
    GpioLineState& state = chip.line(*line);
    if (state.used == 0 || state.ownerPid != 0) {
      return std::string("error line is not held from the control side");
    }
    ReleaseLine(state);
    return "ok line=" + std::to_string(*line);
  }
  if (name == "gpio-chip") {
    if (words.size() != 2 || (words[1] != "absent" && words[1] != "present")) {
      return std::string("error usage: gpio-chip absent|present");
    }
    GpioChipLock chip;
    // Hides the paths from Open, Stat, Access and the /dev listing. Ioctl and Read do not consult
    // it, so open descriptors keep working.
    chip.chip().absent = words[1] == "absent" ? 1 : 0;
    return "ok chip=" + words[1];
  }
  if (name == "gpio-fault")
    return FaultCommand(words);
  if (name == "gpio-clock") {
    if (words.size() != 2 || (words[1] != "monotonic" && words[1] != "realtime")) {
      return std::string("error usage: gpio-clock monotonic|realtime");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    realtimeStamps_ = words[1] == "realtime";
    return "ok clock=" + words[1];
  }
  return "error unknown command " + name;
}

// Lists only lines claimed by this process; control-side holds and other processes' lines are left
// out.
std::vector<std::string> GpioChipDevice::Report() {
  std::vector<std::string> out;
  GpioChipLock chip;
  for (unsigned offset = 0; offset < kGpioLineCount; ++offset) {
    const GpioLineState& line = chip.line(offset);
    if (line.used == 0 || line.ownerPid != getpid())
      continue;
    out.push_back("gpio line=" + std::to_string(offset) + " consumer=" + ReplyWord(line.consumer) +
                  " direction=" + (line.isOutput != 0 ? "output" : "input") + " level=" +
                  std::to_string(PhysicalLevel(line) ? 1 : 0) + " flags=" + FlagNames(line.flags));
  }
  return out;
}

}  // namespace qnhwsim
