// Opening, initialising and locking the GPIO line table; robust across dying processes.
#include "gpio/chip_state.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/real_libc.h"

namespace qnhwsim {
namespace {

// Gives callers locked access to one line table per process. State() settles on first use whether
// that table is the mapped file or private memory, falling back to private memory if mapping
// fails, and keeps the choice until the process ends. GpioChipLock then holds the table's own
// mutex for its lifetime and, under kCheck, first frees lines whose owners have died.
constexpr uint32_t kStateMagic = 0x51474331;  // "QGC1"

bool ProcessAlive(pid_t pid) {
  // Signal 0 delivers nothing and only probes. EPERM still means the process exists, under another
  // user.
  return kill(pid, 0) == 0 || errno == EPERM;
}

void InitMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (shared) {
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robust mode makes a lock attempt return EOWNERDEAD when the holder died, instead of blocking
    // forever; the GpioChipLock constructor relies on this.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  }
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void InitState(GpioChipState* state, bool shared) {
  memset(state, 0, sizeof *state);
  InitMutex(&state->mutex, shared);
  state->size = sizeof *state;
  state->magic = kStateMagic;
}

GpioChipState* MapSharedState(const char* path) {
  int fd = libc::Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    fprintf(stderr, "qnhwsim: cannot open QN_HWSIM_GPIO_STATE %s: %s\n", path, strerror(errno));
    return nullptr;
  }
  // The first process to lock an empty file lays the table out.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  fstat(fd, &st);
  bool fresh = st.st_size < static_cast<off_t>(sizeof(GpioChipState));
  if (fresh && ftruncate(fd, sizeof(GpioChipState)) != 0) {
    flock(fd, LOCK_UN);
    libc::Close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(GpioChipState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  GpioChipState* state = map == MAP_FAILED ? nullptr : static_cast<GpioChipState*>(map);
  if (state != nullptr &&
      (fresh || state->magic != kStateMagic || state->size != sizeof(GpioChipState))) {
    InitState(state, true);
  }
  // The file lock covers only the layout step; from here the mutex inside the table guards it. The
  // mapping outlives the descriptor.
  flock(fd, LOCK_UN);
  libc::Close(fd);
  return state;
}

GpioChipState* State() {
  static GpioChipState* state = [] {
    GpioChipState* s = nullptr;
    const char* path = getenv("QN_HWSIM_GPIO_STATE");
    if (path != nullptr && path[0] != '\0')
      s = MapSharedState(path);
    if (s == nullptr) {
      s = new GpioChipState;  // lives until the process ends
      InitState(s, false);
    }
    return s;
  }();
  return state;
}

}  // namespace

bool PhysicalLevel(const GpioLineState& line) {
  if (line.isOutput == 0)
    return line.external != 0;
  if ((line.flags & GPIOLINE_FLAG_OPEN_DRAIN) != 0)
    return line.driven != 0 && line.external != 0;
  if ((line.flags & GPIOLINE_FLAG_OPEN_SOURCE) != 0)
    return line.driven != 0 || line.external != 0;
  return line.driven != 0;
}

void ReleaseLine(GpioLineState& line) {
  // Direction, driven value and external level are deliberately not cleared here.
  line.used = 0;
  line.ownerPid = 0;
  line.flags = 0;
  memset(line.consumer, 0, sizeof line.consumer);
}

GpioChipLock::GpioChipLock(Owners owners) : state_(State()) {
  int rc = pthread_mutex_lock(&state_->mutex);
  // The lock is held even on EOWNERDEAD, but unlocking without marking the mutex consistent would
  // make it permanently unusable.
  if (rc == EOWNERDEAD)
    pthread_mutex_consistent(&state_->mutex);
  if (owners == Owners::kTrust)
    return;
  // Most lines belong to one process, often this one: check each other owner once.
  const pid_t self = getpid();
  pid_t checked[kGpioLineCount];
  bool alive[kGpioLineCount];
  size_t count = 0;
  for (GpioLineState& line : state_->lines) {
    // A control-side hold has no process to probe, and kill with pid 0 would address the caller's
    // process group.
    if (line.used == 0 || line.ownerPid == 0 || line.ownerPid == self)
      continue;
    size_t i = 0;
    while (i < count && checked[i] != line.ownerPid)
      ++i;
    // Lines owned by 700, 700 and 900 cost two probes, as the second 700 reuses the stored answer.
    if (i == count) {
      checked[count] = line.ownerPid;
      alive[count++] = ProcessAlive(line.ownerPid);
    }
    if (!alive[i])
      ReleaseLine(line);
  }
}

GpioChipLock::~GpioChipLock() {
  pthread_mutex_unlock(&state_->mutex);
}

}  // namespace qnhwsim
