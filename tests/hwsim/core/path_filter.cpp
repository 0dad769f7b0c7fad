// Matching paths against the devices' patterns on the stack, with atomics only.
#include "path_filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "shim_state.h"

namespace qnhwsim {
namespace {

constexpr int kMaxNodes = 16;
constexpr size_t kNodePathMax = 256;

// Device nodes made by mknod: a slot's text is complete before its count is published.
char g_nodes[kMaxNodes][kNodePathMax];
std::atomic<int> g_nodeCount{0};
std::atomic<bool> g_offerAll{false};

// Appends `text` (of `len` bytes) at `at`; false when it does not fit.
bool Append(char* out, size_t cap, size_t& at, const char* text, size_t len) {
  if (at + len >= cap)
    return false;
  memcpy(out + at, text, len);
  at += len;
  out[at] = '\0';
  return true;
}

// "/proc/self/fd/N" for a descriptor, without the allocator.
void FdLinkPath(int fd, char* out) {
  static const char kPrefix[] = "/proc/self/fd/";
  memcpy(out, kPrefix, sizeof kPrefix);
  char digits[16];
  int n = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* p = out + sizeof kPrefix - 1;
  while (n > 0)
    *p++ = digits[--n];
  *p = '\0';
}

// `path` matches `pattern` exactly, or lies under it when the pattern ends with '/'
// (the directory itself included).
bool Matches(const char* path, const char* pattern) {
  const size_t len = strlen(pattern);
  if (len > 0 && pattern[len - 1] == '/') {
    if (strncmp(path, pattern, len - 1) != 0)
      return false;
    return path[len - 1] == '\0' || path[len - 1] == '/';
  }
  return strcmp(path, pattern) == 0;
}

}  // namespace

bool NormalizedAbsolute(int dirfd, const char* path, char* out, size_t cap) {
  if (path == nullptr || cap < 2)
    return false;
  size_t at = 0;
  out[0] = '\0';
  if (path[0] != '/') {
    if (dirfd == AT_FDCWD) {
      if (getcwd(out, cap) == nullptr)
        return false;
    } else {
      char link[32];
      FdLinkPath(dirfd, link);
      const ssize_t n = readlink(link, out, cap - 1);
      if (n <= 0 || static_cast<size_t>(n) >= cap - 1)
        return false;
      out[n] = '\0';
    }
    at = strlen(out);
    if (!Append(out, cap, at, "/", 1))
      return false;
  }
  if (!Append(out, cap, at, path, strlen(path)))
    return false;

  // In place (the result is never longer): drop empty and "." components; ".." stays, as the
  // models keep it.
  size_t o = 0;
  const char* p = out;
  while (*p != '\0') {
    while (*p == '/')
      ++p;
    const char* end = p;
    while (*end != '\0' && *end != '/')
      ++end;
    const size_t len = static_cast<size_t>(end - p);
    if (len > 0 && !(len == 1 && p[0] == '.')) {
      out[o++] = '/';
      memmove(out + o, p, len);
      o += len;
    }
    p = end;
  }
  if (o == 0)
    out[o++] = '/';
  out[o] = '\0';
  return true;
}

bool MayBeClaimed(const char* normalized) {
  if (g_offerAll.load(std::memory_order_acquire))
    return true;
  for (int i = 0, n = DeviceCount(); i < n; ++i) {
    Device* device = DeviceAt(i);
    if (device == nullptr)
      continue;
    const char* const* patterns = device->PathPatterns();
    for (; patterns != nullptr && *patterns != nullptr; ++patterns) {
      if (Matches(normalized, *patterns))
        return true;
    }
  }
  const int nodes = g_nodeCount.load(std::memory_order_acquire);
  for (int i = 0; i < nodes && i < kMaxNodes; ++i) {
    if (strcmp(normalized, g_nodes[i]) == 0)
      return true;
  }
  return false;
}

void RememberNode(const char* normalized) {
  if (MayBeClaimed(normalized))
    return;
  static std::atomic<int> reserved{0};
  const int slot = reserved.fetch_add(1, std::memory_order_acq_rel);
  const size_t len = strlen(normalized);
  if (slot >= kMaxNodes || len >= kNodePathMax) {
    g_offerAll.store(true, std::memory_order_release);
    return;
  }
  memcpy(g_nodes[slot], normalized, len + 1);
  // Slots fill in order; publish this one once those before it are published too.
  int expected = slot;
  while (!g_nodeCount.compare_exchange_weak(expected, slot + 1, std::memory_order_acq_rel))
    expected = slot;
}

}  // namespace qnhwsim
